// The fake mirror's byte generator: any slice equals the same bytes of the whole file.
#include "tools/fakes/mirror_content.hpp"

#include <gtest/gtest.h>

namespace kavro::fakes {
namespace {

TEST(MirrorContent, SlicesMatchTheWholeFileAndDigestsMatchTheBytes) {
  const std::string whole = mirror_bytes("seed", 1000);
  ASSERT_EQ(whole.size(), 1000u);
  // The key must come from the same seed and size as whole, since both shape the bytes.
  const std::uint64_t key = mirror_key("seed", 1000);
  // The offsets lie on and beside multiples of 8 and close to the end, so slices start and stop in
  // the middle of an 8-byte group.
  for (std::uint64_t offset : {0, 1, 7, 8, 9, 500, 993, 999}) {
    for (std::size_t length : {0, 1, 5, 8, 13, 64}) {
      if (offset + length > whole.size()) continue;
      std::string slice(length, '\0');
      mirror_fill(key, offset, slice.data(), length);
      EXPECT_EQ(slice, whole.substr(offset, length)) << offset << "+" << length;
    }
  }
  EXPECT_EQ(mirror_digest("seed", 1000), sha1_hex(whole));
  EXPECT_EQ(mirror_digest("seed", 1000, HashAlgo::sha512), sha512_hex(whole));
  // A larger size changes the bytes from the start; it does not just append one.
  EXPECT_NE(mirror_bytes("seed", 1001).substr(0, 1000), whole);
  EXPECT_NE(mirror_bytes("other", 1000), whole);
}

}  // namespace
}  // namespace kavro::fakes
