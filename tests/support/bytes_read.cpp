#include "support/bytes_read.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kavro::test {

std::uint64_t bytes_read() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

}  // namespace kavro::test
