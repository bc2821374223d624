/*
 * Parses the bytes of a servers.dat document into a tree of NBT tags, writes such a tree back, and
 * converts text between standard UTF-8 and Java's modified UTF-8. Parsing moves one cursor forward
 * through the document while payload and compound call each other for nested values; depth,
 * lengths and the number of values are checked on the way, and the first failure ends the parse.
 * Writing follows the same layout with put_payload and put_compound. Strings stay in the tree as
 * their stored bytes and are converted only on request, so text nobody touched is written back
 * unchanged.
 */
#include "core/instance/nbt.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core/base/text.hpp"

namespace kavro {

namespace {

// The largest length the two-byte prefix of a string can express.
constexpr std::size_t kMaxStringBytes = 65535;

CoreError truncated() { return CoreError::invalid("servers.dat is truncated"); }
CoreError invalid_length() { return CoreError::invalid("servers.dat has an invalid length"); }
CoreError too_deep() { return CoreError::invalid("servers.dat is nested too deeply"); }
CoreError too_many_values() { return CoreError::invalid("servers.dat holds too many values"); }

// Standard UTF-8, one to four bytes: 20AC gives E2 82 AC. Surrogates are not refused here and
// would come out as three bytes, so the caller replaces or joins them first.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One 16-bit unit as Java's modified UTF-8 writes it: 1 byte for 1..7F, 2 bytes for 0 and 80..7FF, else 3.
void append_java_unit(std::string& out, char32_t unit) {
  // Zero fails this test on purpose and takes the two-byte branch as C0 80, so encoded text never
  // holds a zero byte.
  if (unit >= 1 && unit < 0x80) {
    out += static_cast<char>(unit);
  } else if (unit < 0x800) {
    out += static_cast<char>(0xC0 | (unit >> 6));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (unit >> 12));
    out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (unit & 0x3F));
  }
}

// The cast matters where char is signed: a byte such as C3 would otherwise be negative and fail
// the range tests. The index must be in range.
std::uint8_t byte_at(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

// The bound is part of the test, so a sequence cut off by the end of the text counts as invalid
// and is not read past.
bool continuation(std::string_view bytes, std::size_t i) {
  return i < bytes.size() && (byte_at(bytes, i) & 0xC0) == 0x80;
}

// The next 16-bit unit (or a whole character of a 4-byte standard sequence) of modified UTF-8; none when the
// bytes at `pos` start no valid sequence. Overlong two-byte NUL (C0 80) is the one overlong form accepted.
std::optional<char32_t> next_java_char(std::string_view bytes, std::size_t& pos) {
  // Needs pos inside the text. On failure pos stays where it was, and the caller decides how far
  // to skip.
  const std::uint8_t c = byte_at(bytes, pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && continuation(bytes, pos + 1)) {
    const char32_t value = (char32_t{c & 0x1Fu} << 6) | (byte_at(bytes, pos + 1) & 0x3F);
    // Refuses overlong forms: C1 81 would give 41, which belongs in one byte.
    if (value >= 0x80 || value == 0) {
      pos += 2;
      return value;
    }
    return std::nullopt;
  }
  if ((c & 0xF0) == 0xE0 && continuation(bytes, pos + 1) && continuation(bytes, pos + 2)) {
    const char32_t value = (char32_t{c & 0x0Fu} << 12) | (char32_t{byte_at(bytes, pos + 1) & 0x3Fu} << 6) |
                           (byte_at(bytes, pos + 2) & 0x3F);
    // Only overlong forms are refused. Surrogates pass, as ED A0 80 gives D800; pairing them is
    // left to the caller.
    if (value < 0x800) return std::nullopt;
    pos += 3;
    return value;
  }
  if (c >= 0xF0 && c <= 0xF4 && continuation(bytes, pos + 1) && continuation(bytes, pos + 2) &&
      continuation(bytes, pos + 3)) {
    const char32_t value = (char32_t{c & 0x07u} << 18) | (char32_t{byte_at(bytes, pos + 1) & 0x3Fu} << 12) |
                           (char32_t{byte_at(bytes, pos + 2) & 0x3Fu} << 6) | (byte_at(bytes, pos + 3) & 0x3F);
    // Both ends need the test: F0 80 80 80 is overlong, and F4 90 80 80 gives 110000, just past
    // the last code point.
    if (value < 0x10000 || value > 0x10FFFF) return std::nullopt;
    pos += 4;
    return value;
  }
  return std::nullopt;
}

// Holds a view, so the document must outlive the reader. Position and value count run on across
// the whole document, which makes one reader good for one parse.
class Reader {
 public:
  explicit Reader(std::string_view document) : doc_(document) {}

  // Reads the value that follows a tag id already taken by the caller. The depth test comes before
  // any read and bounds the recursion; a value at exactly kNbtMaxDepth is still accepted.
  Result<NbtTag> payload(std::uint8_t id, int depth) {
    if (depth > kNbtMaxDepth) return fail(too_deep());
    if (id > 12)
      return fail(CoreError::invalid(fmt::format("servers.dat has unknown tag type {}", static_cast<int>(id))));
    switch (static_cast<NbtKind>(id)) {
      // Reached only for the elements of a list of End, because a compound stops at id 0 before
      // asking for a payload.
      case NbtKind::end: return NbtTag{NbtEnd{}};
      case NbtKind::byte: return NbtTag{static_cast<std::int8_t>(TRY(take<std::uint8_t>()))};
      case NbtKind::short_: return NbtTag{static_cast<std::int16_t>(TRY(take<std::uint16_t>()))};
      case NbtKind::int_: return NbtTag{static_cast<std::int32_t>(TRY(take<std::uint32_t>()))};
      case NbtKind::long_: return NbtTag{static_cast<std::int64_t>(TRY(take<std::uint64_t>()))};
      case NbtKind::float_: return NbtTag{NbtFloat{TRY(take<std::uint32_t>())}};
      case NbtKind::double_: return NbtTag{NbtDouble{TRY(take<std::uint64_t>())}};
      case NbtKind::byte_array: {
        const auto n = TRY(length());
        // length() compared the count with the whole document; this compares it with what is left,
        // before the array is allocated and copied.
        if (n > remaining()) return fail(truncated());
        NbtByteArray array;
        array.values.resize(n);
        if (n > 0) std::memcpy(array.values.data(), doc_.data() + pos_, n);  // an empty vector's data() may be null
        pos_ += n;
        return NbtTag{std::move(array)};
      }
      case NbtKind::string: return NbtTag{TRY(string())};
      case NbtKind::list: {
        NbtList list;
        // The id is checked only when an element is read, so an empty list may name any element
        // type.
        list.element = TRY(take<std::uint8_t>());
        // End values take no bytes, so the document's size does not bound their count (a rewrite that drops
        // trailing bytes must still read back); the count of all values does.
        const auto n = list.element == 0 ? TRY(end_count()) : TRY(length());
        // Reserves no more than kNbtListReserve, so a huge claimed count costs no memory until
        // elements are really there.
        list.items.reserve(std::min(n, kNbtListReserve));
        for (std::size_t i = 0; i < n; ++i) {
          // Counting inside the loop is what stops a long list of End, whose elements never run
          // out of bytes.
          TRY(count_value());
          list.items.push_back(TRY(payload(list.element, depth + 1)));
        }
        return NbtTag{std::move(list)};
      }
      case NbtKind::compound: return NbtTag{TRY(compound(depth))};
      case NbtKind::int_array: return NbtTag{NbtIntArray{TRY(numbers<std::int32_t, std::uint32_t>())}};
      case NbtKind::long_array: return NbtTag{NbtLongArray{TRY(numbers<std::int64_t, std::uint64_t>())}};
    }
    return fail(truncated());  // not reached: every id up to 12 is handled above
  }

  Result<NbtCompound> compound(int depth) {
    NbtCompound compound;
    for (;;) {
      const auto id = TRY(take<std::uint8_t>());
      // The closing id has no name and no payload, so it must be tested before the name is read.
      if (id == 0) return compound;
      auto name = TRY(string());
      TRY(count_value());
      auto value = TRY(payload(id, depth + 1));
      // Entries keep the document's order, and a repeated name is kept as a further entry.
      compound.entries.push_back(NbtEntry{std::move(name), std::move(value)});
    }
  }

  // The length counts bytes, not characters. The bytes are not validated here; malformed ones
  // survive until text() replaces them.
  Result<NbtString> string() {
    const std::size_t n = TRY(take<std::uint16_t>());
    if (n > remaining()) return fail(truncated());
    NbtString s{std::string(doc_.substr(pos_, n))};
    pos_ += n;
    return s;
  }

  // Reads a big-endian number: 01 02 gives 258. U is unsigned and callers cast to the signed type,
  // so FF FF becomes -1 as a short. The position does not move when too few bytes are left.
  template <class U>
  Result<U> take() {
    if (remaining() < sizeof(U)) return fail(truncated());
    U value = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | byte_at(doc_, pos_ + i));
    pos_ += sizeof(U);
    return value;
  }

 private:
  // Cannot wrap below zero, because each advance of pos_ is preceded by a test against this value.
  std::size_t remaining() const { return doc_.size() - pos_; }

  // A signed 32-bit length or count, refused when negative or larger than the whole document.
  Result<std::size_t> length() {
    const auto n = static_cast<std::int32_t>(TRY(take<std::uint32_t>()));
    if (n < 0 || static_cast<std::size_t>(n) > doc_.size()) return fail(invalid_length());
    return static_cast<std::size_t>(n);
  }

  // Leaves large counts to count_value, which the list loop calls for each element.
  Result<std::size_t> end_count() {
    const auto n = static_cast<std::int32_t>(TRY(take<std::uint32_t>()));
    if (n < 0) return fail(invalid_length());
    return static_cast<std::size_t>(n);
  }

  // The limit covers compound entries and list elements of the whole document together. An array
  // counts as one value however long it is, and the root is not counted.
  Result<void> count_value() {
    if (++values_ > kNbtMaxValues) return fail(too_many_values());
    return {};
  }

  // T is the stored signed type, U the unsigned type of the same width that take() assembles.
  template <class T, class U>
  Result<std::vector<T>> numbers() {
    const auto n = TRY(length());
    // What does not fit fails as truncated either way; checking first keeps the allocation to what is there.
    if (n > remaining() / sizeof(U)) return fail(truncated());
    std::vector<T> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(static_cast<T>(TRY(take<U>())));
    return values;
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
};

// Most significant byte first, the reverse of take(): 258 as 16 bits gives 01 02. The loop tests i
// before lowering it, so the unsigned index ends at 0 without wrapping.
template <class U>
void put(std::string& out, U value) {
  for (std::size_t i = sizeof(U); i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Clamps prefix and bytes alike so that they agree and the following data stays aligned. from_text
// already cuts at a character; this plain byte cut is for strings filled in another way.
void put_string(std::string& out, const NbtString& s) {
  const auto n = std::min(s.bytes.size(), kMaxStringBytes);
  put<std::uint16_t>(out, static_cast<std::uint16_t>(n));
  out.append(s.bytes, 0, n);
}

// Declared ahead because compounds and payloads write each other.
void put_payload(std::string& out, const NbtTag& tag);

// Each entry is id, name, payload, and a zero id closes the compound. An entry must not hold an
// End value, whose id would read back as that close.
void put_compound(std::string& out, const NbtCompound& compound) {
  for (const auto& entry : compound.entries) {
    out += static_cast<char>(entry.value.kind());
    put_string(out, entry.name);
    put_payload(out, entry.value);
  }
  out += '\0';
}

// Writes the payload alone; the id comes from the enclosing compound or list.
void put_payload(std::string& out, const NbtTag& tag) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // End has no payload, so a list of them is only its element id and count.
        if constexpr (std::is_same_v<T, NbtEnd>) {
        } else if constexpr (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
                             std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
          put(out, static_cast<std::make_unsigned_t<T>>(v));
        } else if constexpr (std::is_same_v<T, NbtFloat> || std::is_same_v<T, NbtDouble>) {
          // Writes the stored bits without passing through a floating-point value, so even the
          // exact pattern of a NaN survives.
          put(out, v.bits);
        } else if constexpr (std::is_same_v<T, NbtByteArray>) {
          put<std::uint32_t>(out, static_cast<std::uint32_t>(v.values.size()));
          out.append(reinterpret_cast<const char*>(v.values.data()), v.values.size());
        } else if constexpr (std::is_same_v<T, NbtString>) {
          put_string(out, v);
        } else if constexpr (std::is_same_v<T, NbtList>) {
          // An empty list is written with element id 0 whatever it was read with. In any other
          // list each item must be of the kind in element, as items carry no id of their own.
          out += static_cast<char>(v.items.empty() ? 0 : v.element);
          put<std::uint32_t>(out, static_cast<std::uint32_t>(v.items.size()));
          for (const auto& item : v.items) put_payload(out, item);
        } else if constexpr (std::is_same_v<T, NbtCompound>) {
          put_compound(out, v);
        } else {
          // Int and long arrays: the count is in elements, so three longs give the count 3 and
          // then 24 bytes.
          put<std::uint32_t>(out, static_cast<std::uint32_t>(v.values.size()));
          for (const auto n : v.values) put(out, static_cast<std::make_unsigned_t<std::decay_t<decltype(n)>>>(n));
        }
      },
      tag.value);
}

}  // namespace

float NbtFloat::value() const { return std::bit_cast<float>(bits); }
NbtFloat NbtFloat::of(float value) { return NbtFloat{std::bit_cast<std::uint32_t>(value)}; }
double NbtDouble::value() const { return std::bit_cast<double>(bits); }
NbtDouble NbtDouble::of(double value) { return NbtDouble{std::bit_cast<std::uint64_t>(value)}; }

std::string NbtString::text() const { return utf8_from_modified_utf8(bytes); }

// Text too long for the length prefix is shortened at a character boundary, not refused.
NbtString NbtString::from_text(std::string_view text) {
  auto bytes = modified_utf8_from_utf8(text);
  if (bytes.size() > kMaxStringBytes) {
    // The byte at cut is the first one dropped. If it continues a character, cut moves back to
    // that character's start: after 65534 ASCII bytes a two-byte character is dropped whole and
    // 65534 bytes remain.
    std::size_t cut = kMaxStringBytes;
    while (cut > 0 && (byte_at(bytes, cut) & 0xC0) == 0x80) --cut;
    // A surrogate pair is two 3-byte units: never keep the first half alone.
    if (cut >= 3 && byte_at(bytes, cut - 3) == 0xED && (byte_at(bytes, cut - 2) & 0xF0) == 0xA0) cut -= 3;
    // With 65532 ASCII bytes before a surrogate pair, cut first falls between the halves at 65535
    // and then moves back to 65532.
    bytes.resize(cut);
  }
  return NbtString{std::move(bytes)};
}

// Widens with the sign kept. Floating-point numbers are not converted and give none, like strings
// and containers.
std::optional<std::int64_t> NbtTag::integer() const {
  switch (kind()) {
    case NbtKind::byte: return std::get<std::int8_t>(value);
    case NbtKind::short_: return std::get<std::int16_t>(value);
    case NbtKind::int_: return std::get<std::int32_t>(value);
    case NbtKind::long_: return std::get<std::int64_t>(value);
    default: return std::nullopt;
  }
}

// Encodes the name once and compares stored bytes, so nothing is decoded in the loop. The first of
// several equal names wins. The pointer leads into entries; do not keep it across an append.
const NbtTag* NbtCompound::find(std::string_view name) const {
  const auto stored = modified_utf8_from_utf8(name);
  for (const auto& entry : entries)
    if (entry.name.bytes == stored) return &entry.value;
  return nullptr;
}

// Dropping const is allowed because this overload runs only on a compound that is not const.
NbtTag* NbtCompound::find(std::string_view name) {
  return const_cast<NbtTag*>(static_cast<const NbtCompound&>(*this).find(name));
}

// Does not look for an existing entry: with a repeated name, find keeps returning the older one.
// To replace a value, assign through find.
void NbtCompound::append(std::string_view name, NbtTag value) {
  entries.push_back(NbtEntry{NbtString::from_text(name), std::move(value)});
}

Result<NbtCompound> parse_nbt(std::string_view document) {
  // Must come first, as the next test reads byte 0.
  if (document.empty()) return fail(truncated());
  if (byte_at(document, 0) != 10) return fail(CoreError::invalid("servers.dat does not start with a compound"));
  // Lengths are compared with the whole document, the leading id byte included.
  Reader whole(document);
  TRY(whole.take<std::uint8_t>());
  // The root's name is read only to step over it; write_nbt gives the root an empty one.
  TRY(whole.string());
  // The root is at depth 0 and its entries at depth 1. Bytes after its closing id are ignored.
  return whole.compound(0);
}

std::string write_nbt(const NbtCompound& root) {
  std::string out;
  // The compound id, then a zero name length in two bytes. An empty root therefore gives 0A 00 00
  // 00.
  out += '\x0a';
  out += '\0';
  out += '\0';
  put_compound(out, root);
  return out;
}

std::string modified_utf8_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x10000) {
      // Characters above FFFF become a surrogate pair of three bytes each: 1F600 leaves F600 after
      // the subtraction, which splits into D83D and DE00.
      append_java_unit(out, 0xD800 + ((c - 0x10000) >> 10));
      append_java_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      append_java_unit(out, c);
    }
  }
  return out;
}

std::string utf8_from_modified_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto ch = next_java_char(bytes, pos);
    if (!ch) {
      // Skips a single byte, so decoding picks up again at the next valid start; each skipped byte
      // gives one replacement character.
      ++pos;
      ch = 0xFFFD;
    } else if (*ch >= 0xD800 && *ch <= 0xDBFF) {
      // Looks ahead on a copy of the position. If no low half follows, that next unit is decoded
      // again by itself: ED A0 BD 41 gives a replacement character and then "A".
      std::size_t after = pos;
      const auto low = after < bytes.size() ? next_java_char(bytes, after) : std::nullopt;
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        // Reverses the split: D83D and DE00 give 10000 + F400 + 200 = 1F600.
        ch = 0x10000 + ((*ch - 0xD800) << 10) + (*low - 0xDC00);
        pos = after;
      } else {
        ch = 0xFFFD;
      }
    } else if (*ch >= 0xDC00 && *ch <= 0xDFFF) {
      // A low half with no high half before it.
      ch = 0xFFFD;
    }
    append_utf8(out, *ch);
  }
  return out;
}

}  // namespace kavro
