// Random bytes from the system's cryptographic source, and the identifiers made from them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

// Fills the buffer from the cryptographic generator. Aborts the program when the generator fails: nothing that
// needs these bytes (task ids, keys) has a safe fallback.
void random_bytes(std::span<unsigned char> out);

// A random version-4 UUID in its hyphenated lowercase form of 36 characters.
std::string uuid_v4();

// A random version-4 UUID as 32 lowercase hexadecimal digits, without hyphens.
std::string uuid_v4_hex();

// Equal texts, compared without stopping at the first difference (for keys and tokens). Texts of different
// lengths differ at once: the length of a key is not a secret.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kavro
