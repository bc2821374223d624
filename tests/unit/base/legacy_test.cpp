#include "core/base/legacy.hpp"

#include <gtest/gtest.h>

using kavro::is_legacy_minecraft;

TEST(IsLegacyMinecraft, Cases) {
  const struct {
    const char* version;
    bool legacy;
  } cases[] = {
      {"1.8.9", true},
      {"1.7.10", true},
      {"1.12.2", true},
      {"1.13", true},
      {"1.0", true},
      {"1.14", false},
      {"1.14.4", false},
      {"1.20.1", false},
      {"1.21.11", false},
      {"1.12-pre3", true},
      {"1.13 Pre-release", true},
      {"1.14-pre1", false},
      {"1", false},
      {"1.", false},
      {"1..5", false},
      {"1.x", false},
      {"1.-3", false},
      {"1.4294967296", false},
      {"1.4294967295", false},
      {"1.99999999999999999999", false},
      {"21w03a", false},
      {"b1.7.3", false},
      {"", false},
      {"1.+8", true},
      {"1.+", false},
      {"1.+-8", false},
      {"1.013", true},
      {"1 8", true},
      {"2.8", false},
      {" 1.8", false},
      {"1.8 ", true},
      {"1.+13.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_legacy_minecraft(c.version), c.legacy) << '"' << c.version << '"';
}
