// One long operation per instance: a second claim is refused until the first is released.
#include "core/instance/instance_claims.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kavro {
namespace {

TEST(InstanceClaims, ASecondClaimIsRefusedUntilTheFirstEnds) {
  std::optional<InstanceClaim> first(claim_instance("alpha").value());
  EXPECT_TRUE(instance_claimed("alpha"));
  auto second = claim_instance("alpha");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::conflict);
  EXPECT_TRUE(claim_instance("beta")) << "other instances stay free";

  std::optional<InstanceClaim> moved(std::move(*first));
  first.reset();
  EXPECT_TRUE(instance_claimed("alpha")) << "a moved claim is still held";
  moved.reset();
  EXPECT_FALSE(instance_claimed("alpha"));
  EXPECT_TRUE(claim_instance("alpha"));
}

}  // namespace
}  // namespace kavro
