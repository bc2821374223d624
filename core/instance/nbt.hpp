// The game's Named Binary Tag format: a reader that keeps everything it reads, and a writer that gives the same
// bytes back for what was not changed.
//
// Texts are held as the game stores them (Java's modified UTF-8: NUL as C0 80, characters beyond U+FFFF as two
// encoded surrogates), so a rewrite never alters an entry it did not touch; `text()` decodes them for display and
// `from_text` encodes new ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"

namespace kavro {

enum class NbtKind : std::uint8_t {
  end = 0,
  byte = 1,
  short_ = 2,
  int_ = 3,
  long_ = 4,
  float_ = 5,
  double_ = 6,
  byte_array = 7,
  string = 8,
  list = 9,
  compound = 10,
  int_array = 11,
  long_array = 12,
};

struct NbtTag;
struct NbtEntry;

struct NbtEnd {
  bool operator==(const NbtEnd&) const = default;
};

// IEEE 754 values kept as their bits, so every NaN comes back unchanged.
struct NbtFloat {
  std::uint32_t bits = 0;
  float value() const;
  static NbtFloat of(float value);
  bool operator==(const NbtFloat&) const = default;
};
struct NbtDouble {
  std::uint64_t bits = 0;
  double value() const;
  static NbtDouble of(double value);
  bool operator==(const NbtDouble&) const = default;
};

struct NbtString {
  std::string bytes;  // as stored: modified UTF-8 as the game writes it, or whatever bytes the file held

  // The stored bytes as UTF-8 text; a sequence that is neither modified nor standard UTF-8 becomes U+FFFD.
  std::string text() const;
  // The modified UTF-8 form of UTF-8 text, cut at a character boundary to fit the 65535-byte limit.
  static NbtString from_text(std::string_view text);
  bool operator==(const NbtString&) const = default;
};

struct NbtByteArray {
  std::vector<std::int8_t> values;
  bool operator==(const NbtByteArray&) const = default;
};
struct NbtIntArray {
  std::vector<std::int32_t> values;
  bool operator==(const NbtIntArray&) const = default;
};
struct NbtLongArray {
  std::vector<std::int64_t> values;
  bool operator==(const NbtLongArray&) const = default;
};

struct NbtList {
  std::uint8_t element = 0;  // the element tag id, kept also when the list is empty
  std::vector<NbtTag> items;
  bool operator==(const NbtList&) const;
};

struct NbtCompound {
  std::vector<NbtEntry> entries;  // document order; a name may occur twice

  // The first entry of that name (names compared as stored bytes; `name` is UTF-8 text).
  const NbtTag* find(std::string_view name) const;
  NbtTag* find(std::string_view name);
  void append(std::string_view name, NbtTag value);
  bool operator==(const NbtCompound&) const;
};

struct NbtTag {
  using Value = std::variant<NbtEnd, std::int8_t, std::int16_t, std::int32_t, std::int64_t, NbtFloat, NbtDouble,
                             NbtByteArray, NbtString, NbtList, NbtCompound, NbtIntArray, NbtLongArray>;
  Value value;

  NbtKind kind() const { return static_cast<NbtKind>(value.index()); }
  // Byte, Short, Int and Long, sign-extended; none for any other kind.
  std::optional<std::int64_t> integer() const;
  const NbtString* string() const { return std::get_if<NbtString>(&value); }
  const NbtList* list() const { return std::get_if<NbtList>(&value); }
  NbtList* list() { return std::get_if<NbtList>(&value); }
  const NbtCompound* compound() const { return std::get_if<NbtCompound>(&value); }
  NbtCompound* compound() { return std::get_if<NbtCompound>(&value); }

  static NbtTag text(std::string_view utf8) { return NbtTag{NbtString::from_text(utf8)}; }
  bool operator==(const NbtTag&) const = default;
};

struct NbtEntry {
  NbtString name;
  NbtTag value;
  bool operator==(const NbtEntry&) const = default;
};

inline bool NbtList::operator==(const NbtList& other) const { return element == other.element && items == other.items; }
inline bool NbtCompound::operator==(const NbtCompound& other) const { return entries == other.entries; }

// Limits of the reader. Depth: the root's own payload is depth 0 and a payload deeper than 64 is refused.
inline constexpr int kNbtMaxDepth = 64;
// Values one document may hold in all (list elements and compound entries), so that lists of End values,
// which take no bytes, cannot make a small file fill memory.
inline constexpr std::size_t kNbtMaxValues = std::size_t{1} << 20;
// List elements reserved up front at most.
inline constexpr std::size_t kNbtListReserve = 4096;

// A whole document: the byte 10, the root name (read and dropped) and the root compound. Bytes after it are
// ignored. Failures are kind invalid: "servers.dat is truncated", "servers.dat has an invalid length",
// "servers.dat has unknown tag type {}", "servers.dat is nested too deeply", "servers.dat does not start with a
// compound", "servers.dat holds too many values".
Result<NbtCompound> parse_nbt(std::string_view document);

// The document of a root compound, with an empty root name.
std::string write_nbt(const NbtCompound& root);

// Modified UTF-8 (as Java's DataOutput writes it) of UTF-8 text, and back. Ill-formed input becomes U+FFFD.
std::string modified_utf8_from_utf8(std::string_view text);
std::string utf8_from_modified_utf8(std::string_view bytes);

}  // namespace kavro
