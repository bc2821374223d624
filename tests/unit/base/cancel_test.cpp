/*
 * Checks how cancellation spreads along a chain of linked tokens: each table row cancels one token
 * of a fresh chain, or none, and states which of the three must then read as cancelled.
 */
#include "core/base/cancel.hpp"

#include <gtest/gtest.h>

namespace kavro {
namespace {

TEST(CancelToken, ALinkedTokenFollowsItsParentsButNeverCancelsThem) {
  enum Cancelled { none, root, middle, leaf };
  const struct {
    Cancelled which;
    bool root, middle, leaf;
  } cases[] = {
      {none, false, false, false},
      {root, true, true, true},
      {middle, false, true, true},
      {leaf, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    const CancelToken first;
    const CancelToken second = first.linked();
    const CancelToken third = second.linked();
    const CancelToken copy = third;  // copies share the flag
    if (c.which == root) first.cancel();
    if (c.which == middle) second.cancel();
    // Only the copy is cancelled here, yet third must report it.
    if (c.which == leaf) copy.cancel();
    EXPECT_EQ(first.cancelled(), c.root);
    EXPECT_EQ(second.cancelled(), c.middle);
    EXPECT_EQ(third.cancelled(), c.leaf);
  }
}

}  // namespace
}  // namespace kavro
