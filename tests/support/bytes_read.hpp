// How much this process has read, to show that a reader left a large file unread without timing it.
#pragma once

#include <cstdint>

namespace kavro::test {

// Bytes this process has read so far (read and pread alike), from the kernel's count; a test failure when the
// count cannot be read.
std::uint64_t bytes_read();

}  // namespace kavro::test
