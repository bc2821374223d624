/*
 * Runs the NBT parser and writer over hand-built documents and fixture files, and checks the
 * gunzip step that compressed files need first. Malformed input is compared by its exact message,
 * while valid input is mostly parsed, written back and compared byte for byte. The writer gives
 * the root an empty name and drops trailing bytes, so comparisons allow for both. Further tests
 * pin the limits on nesting, value counts and string length, and the conversion between ordinary
 * UTF-8 and the stored form.
 */
#include "core/instance/nbt.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/inflate.hpp"

#include "support/archives.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) { return fs::path(KAVRO_TEST_FIXTURES) / "game" / name; }

// Builds documents byte by byte, big-endian.
struct Bytes {
  std::string out;
  // Keeps only the low eight bits, which the wider writers below rely on. Each writer returns the
  // object so that calls can be chained.
  Bytes& u8(int v) {
    out += static_cast<char>(v);
    return *this;
  }
  Bytes& u16(int v) { return u8(v >> 8).u8(v & 0xFF); }
  // Converting to unsigned first gives negative counts their two's complement bytes, so -1 becomes
  // FF FF FF FF. The 64-bit parameter lets tests pass document sizes without a narrowing cast at
  // the call.
  Bytes& i32(std::int64_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return u8(u >> 24).u8((u >> 16) & 0xFF).u8((u >> 8) & 0xFF).u8(u & 0xFF);
  }
  Bytes& str(std::string_view s) {
    // The prefix counts bytes, not characters, and has room for at most 65535.
    u16(static_cast<int>(s.size()));
    out += s;
    return *this;
  }
  // Root compound header with an empty name.
  Bytes& root() { return u8(10).str(""); }
};

// Returns "ok" for a document that parses, so one table can hold accepted and refused cases side
// by side.
std::string error_of(std::string_view document) {
  auto parsed = parse_nbt(document);
  if (parsed) return "ok";
  EXPECT_EQ(parsed.error().kind, ErrorKind::invalid);
  return parsed.error().detail;
}

TEST(Nbt, RefusesMalformedDocumentsWithTheirMessages) {
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  // An unknown element id matters only when the list has elements: id 13 passes with count 0 and
  // fails with count 1. End values take up no bytes, so a list of three needs no data after its
  // header. Bytes after the root's end are ignored.
  const Case cases[] = {
      {"empty", "", "servers.dat is truncated"},
      {"id only", Bytes().u8(10).out, "servers.dat is truncated"},
      {"empty root", Bytes().root().u8(0).out, "ok"},
      {"string first", Bytes().u8(8).str("").out, "servers.dat does not start with a compound"},
      {"no end byte", Bytes().root().u8(1).str("b").u8(5).out, "servers.dat is truncated"},
      {"tag 13", Bytes().root().u8(13).str("x").u8(0).out, "servers.dat has unknown tag type 13"},
      {"list count max", Bytes().root().u8(9).str("l").u8(1).i32(2147483647).u8(0).out,
       "servers.dat has an invalid length"},
      {"list count -1", Bytes().root().u8(9).str("l").u8(1).i32(-1).u8(0).out, "servers.dat has an invalid length"},
      {"byte array past end", Bytes().root().u8(7).str("b").i32(10).u8(1).u8(0).out, "servers.dat is truncated"},
      {"empty list of id 13", Bytes().root().u8(9).str("l").u8(13).i32(0).u8(0).out, "ok"},
      {"list of id 13", Bytes().root().u8(9).str("l").u8(13).i32(1).u8(0).out, "servers.dat has unknown tag type 13"},
      {"three End values", Bytes().root().u8(9).str("l").u8(0).i32(3).u8(0).out, "ok"},
      {"trailing bytes", Bytes().root().u8(0).u8(0xFF).u8(0x13).out, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.document), c.message) << c.name;

  // An IntArray announcing as many integers as the document has bytes passes the length check, then runs out.
  Bytes ints;
  // The count starts at byte 7: three bytes of root header, one tag id, two bytes of name length
  // and the name "i". The whole document is 12 bytes.
  ints.root().u8(11).str("i").i32(0).u8(0);
  const auto size = ints.out.size();
  // A count of 12 equals the document size and passes the first check, but 12 integers need 48
  // bytes, so reading runs out. The count of 13 below is rejected up front.
  ints.out.replace(7, 4, Bytes().i32(static_cast<std::int64_t>(size)).out);
  EXPECT_EQ(error_of(ints.out), "servers.dat is truncated");
  ints.out.replace(7, 4, Bytes().i32(static_cast<std::int64_t>(size) + 1).out);
  EXPECT_EQ(error_of(ints.out), "servers.dat has an invalid length");
}

// A root entry holding `lists` Lists nested in one another; the innermost holds one Byte when `with_byte`.
std::string nested_lists(int lists, bool with_byte) {
  Bytes b;
  b.root().u8(9).str("l");
  // Each pass writes the header of one outer list, saying that it holds a single list. The
  // innermost header is written after the loop, so the loop runs lists - 1 times.
  for (int i = 1; i < lists; ++i) b.u8(9).i32(1);
  if (with_byte)
    b.u8(1).i32(1).u8(7);
  else
    b.u8(1).i32(0);
  return b.u8(0).out;
}

// A value inside the innermost list counts as one more level: 63 lists and a byte make 64 and
// pass, while 64 lists and a byte make 65. An empty innermost list adds nothing.
TEST(Nbt, AcceptsDepth64AndRefusesDepth65) {
  EXPECT_EQ(error_of(nested_lists(64, false)), "ok");
  EXPECT_EQ(error_of(nested_lists(63, true)), "ok");
  EXPECT_EQ(error_of(nested_lists(64, true)), "servers.dat is nested too deeply");
}

TEST(Nbt, KeepsDuplicateNamesInOrder) {
  const auto doc = Bytes().root().u8(1).str("a").u8(1).u8(1).str("a").u8(2).u8(0).out;
  auto root = parse_nbt(doc);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->entries.size(), 2u);
  // A lookup by name returns the first match; the second entry is reachable only by position.
  // Writing must keep both, or the bytes would differ.
  EXPECT_EQ(root->find("a")->integer(), 1);
  EXPECT_EQ(root->entries[1].value.integer(), 2);
  EXPECT_EQ(write_nbt(*root), doc);
}

TEST(Nbt, EmptyArraysComeBackEmpty) {
  // A byte array of length 0 (found by fuzzing: copying no bytes from nowhere is undefined for memcpy).
  const auto doc = Bytes().root().u8(7).str("b").i32(0).u8(0).out;
  auto root = parse_nbt(doc);
  ASSERT_TRUE(root);
  EXPECT_EQ(write_nbt(*root), doc);
}

TEST(Nbt, AListOfEndValuesLongerThanTheDocumentReadsAndWritesBack) {
  // Found by fuzzing: 13 End values in a 12-byte document, read once with a trailing byte that writing drops.
  const auto doc = Bytes().root().u8(9).str("").u8(0).i32(13).u8(0).out;
  auto root = parse_nbt(doc + std::string(1, '\0'));
  ASSERT_TRUE(root);
  EXPECT_EQ(write_nbt(*root), doc);
  // The written document is 12 bytes long but its list announces 13 values. A plain comparison of
  // count with document size would refuse it, so what the writer produced could not be read again.
  auto again = parse_nbt(write_nbt(*root));
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->find("")->list()->items.size(), 13u);
}

TEST(Nbt, ListsOfEndValuesCannotFillMemory) {
  // ~5 KB: 990 lists of 4,000 End values each would be nearly 4 million values.
  Bytes b;
  // The document is 4963 bytes, so each count of 4000 is below its size and passes a check made
  // list by list. Only a limit on the running total stops the 3,960,000 values.
  b.root().u8(9).str("l").u8(9).i32(990);
  for (int i = 0; i < 990; ++i) b.u8(0).i32(4000);
  b.u8(0);
  EXPECT_EQ(error_of(b.out), "servers.dat holds too many values");
}

TEST(Nbt, ReadsTheFormatTestFile) {
  const auto plain = test::read_file(fixture("bigtest_uncompressed.nbt"));
  const auto unzipped = gunzip(test::read_file(fixture("bigtest.nbt")), 1 << 20);
  ASSERT_TRUE(unzipped);
  // The compressed and plain fixtures must hold the same bytes, so the checks below apply to both.
  EXPECT_EQ(*unzipped, plain);
  auto root = parse_nbt(plain);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->find("shortTest")->integer(), 32767);
  EXPECT_EQ(root->find("longTest")->integer(), 9223372036854775807LL);
  EXPECT_EQ(root->find("byteTest")->integer(), 127);
  EXPECT_EQ(root->find("intTest")->integer(), 2147483647);
  EXPECT_FLOAT_EQ(std::get<NbtFloat>(root->find("floatTest")->value).value(), 0.49823147058486938f);
  EXPECT_DOUBLE_EQ(std::get<NbtDouble>(root->find("doubleTest")->value).value(), 0.49312871321823148);
  EXPECT_EQ(root->find("stringTest")->string()->text(), "HELLO WORLD THIS IS A TEST STRING ÅÄÖ!");
  const auto* longs = root->find("listTest (long)")->list();
  ASSERT_NE(longs, nullptr);
  EXPECT_EQ(longs->element, static_cast<std::uint8_t>(NbtKind::long_));
  ASSERT_EQ(longs->items.size(), 5u);
  EXPECT_EQ(longs->items[4].integer(), 15);
  const auto* nested = root->find("nested compound test")->compound();
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->find("egg")->compound()->find("name")->string()->text(), "Eggbert");
  const auto& bytes = std::get<NbtByteArray>(
      root->find(
              "byteArrayTest (the first 1000 values of (n*n*255+n*7)%100, starting with n=0 (0, 62, 34, 16, 8, ...))")
          ->value);
  ASSERT_EQ(bytes.values.size(), 1000u);
  for (int n = 0; n < 1000; ++n) ASSERT_EQ(bytes.values[n], (n * n * 255 + n * 7) % 100) << n;

  // Written back with an empty root name ("Level" here); every byte after the name is the same.
  const std::size_t name_end = 3 + std::string_view("Level").size();
  // The root header is one id byte and two length bytes before the name. The content therefore
  // starts at byte 3 in the written document and at byte 8 in the original.
  EXPECT_EQ(write_nbt(*root).substr(3), plain.substr(name_end));
}

TEST(Nbt, GameWrittenFilesComeBackByteForByte) {
  for (const char* name : {"servers_1.12.2.dat", "servers_empty.dat", "servers_felix_qol.dat", "servers_with_icons.dat",
                           "hello_world.nbt"}) {
    const auto bytes = test::read_file(fixture(name));
    auto root = parse_nbt(bytes);
    ASSERT_TRUE(root) << name << ": " << root.error().display();
    if (std::string_view(name) == "hello_world.nbt")
      EXPECT_EQ(write_nbt(*root).substr(3), bytes.substr(3 + 11)) << name;  // root name "hello world"
    else
      EXPECT_EQ(write_nbt(*root), bytes) << name;
  }
  // These fixtures are gzip-compressed, so the comparison uses the unpacked bytes. Their full
  // match also means that their root name is empty.
  for (const char* name : {"level_1.12.2_BigBang.dat", "level_1.12.2_second.dat"}) {
    const auto bytes = gunzip(test::read_file(fixture(name)), 1 << 24);
    ASSERT_TRUE(bytes) << name;
    auto root = parse_nbt(*bytes);
    ASSERT_TRUE(root) << name;
    EXPECT_EQ(write_nbt(*root), *bytes) << name;
  }
}

TEST(Nbt, WritesEmptyListsWithElementIdZero) {
  NbtCompound root;
  // The list is built with element id 10 but has no items, and the expected file stores id 0 for
  // it.
  root.append("servers", NbtTag{NbtList{10, {}}});
  EXPECT_EQ(write_nbt(root), test::read_file(fixture("servers_empty.dat")));
}

TEST(Nbt, FloatsKeepTheirBits) {
  NbtCompound root;
  // Both constants are bit patterns of signaling NaNs. A NaN never equals itself as a
  // floating-point number, and passing through a float register can alter its bits on some
  // platforms, so the equality below holds only if raw bits are stored and compared.
  root.append("f", NbtTag{NbtFloat{0x7FA00001u}});
  root.append("d", NbtTag{NbtDouble{0xFFF0000000000001ull}});
  auto back = parse_nbt(write_nbt(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, root);
}

TEST(Nbt, TextsAreModifiedUtf8BothWays) {
  // The explicit length of 9 is needed because the text contains a zero byte, where a plain
  // literal would end. It counts three single bytes, four for the emoji and two for the accented
  // letter.
  const std::string text("a\0b😀é", 9);
  const auto stored = NbtString::from_text(text);
  // The zero byte is stored as C0 80, and the emoji U+1F600 as the surrogates D83D and DE00 with
  // three bytes each. The literal is split because the b would otherwise be read as another hex
  // digit of the escape.
  EXPECT_EQ(stored.bytes,
            "a\xC0\x80"
            "b\xED\xA0\xBD\xED\xB8\x80\xC3\xA9");
  EXPECT_EQ(stored.text(), text);

  NbtCompound root;
  root.append("name", NbtTag::text(text));
  auto back = parse_nbt(write_nbt(root));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->find("name")->string()->text(), text);

  // Bytes the game never writes: standard 4-byte UTF-8 reads as the character, broken bytes as U+FFFD, lone
  // surrogates as U+FFFD; all of them are kept as stored and written back unchanged.
  const std::string odd = "\xF0\x9F\x98\x80|\xFF|\xED\xA0\xBD|\xC0\x81";
  EXPECT_EQ(NbtString{odd}.text(), "😀|\uFFFD|\uFFFD|\uFFFD\uFFFD");
  const auto doc = Bytes().root().u8(8).str("s").str(odd).u8(0).out;
  auto parsed = parse_nbt(doc);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(write_nbt(*parsed), doc);
}

// The stored length has 16 bits, so 65535 bytes is the limit. Two-byte letters stop at 65534
// because half of one would be left over. An emoji takes six bytes as a pair, and after 65532
// bytes it is dropped whole instead of leaving a lone surrogate.
TEST(Nbt, LongTextsAreCutAtACharacterBoundary) {
  EXPECT_EQ(NbtString::from_text(std::string(70000, 'a')).bytes.size(), 65535u);
  std::string accents;
  for (int i = 0; i < 40000; ++i) accents += "é";
  EXPECT_EQ(NbtString::from_text(accents).bytes.size(), 65534u);
  std::string emoji = std::string(65532, 'a') + "😀";  // the pair would end at byte 65538
  EXPECT_EQ(NbtString::from_text(emoji).bytes, std::string(65532, 'a'));
}

TEST(Nbt, GunzipStopsAtItsCapAndRefusesWhatIsNotGzip) {
  const std::string zeros(2 << 20, '\0');
  const auto packed = test::gzip_bytes(zeros);
  // The data unpacks to 2 MiB, so a 1 MiB cap fails outright instead of returning a shortened
  // result. A cap of exactly the unpacked size is enough.
  EXPECT_FALSE(gunzip(packed, 1 << 20));
  ASSERT_TRUE(gunzip(packed, 2 << 20));
  EXPECT_EQ(gunzip(packed, 2 << 20)->size(), zeros.size());
  EXPECT_FALSE(gunzip(Bytes().root().u8(0).out, 1 << 20));
  // A gzip member ends with a four-byte CRC and a four-byte length. Cutting four bytes removes the
  // length, so a stream whose data is complete is still refused.
  EXPECT_FALSE(gunzip(packed.substr(0, packed.size() - 4), 4 << 20));
  auto corrupt = packed;
  // The CRC occupies the eighth to fifth bytes from the end, so the sixth from the end changes the
  // checksum and leaves the compressed data intact.
  corrupt[corrupt.size() - 6] ^= 0x55;  // inside the CRC
  EXPECT_FALSE(gunzip(corrupt, 4 << 20));
  // The first member only.
  EXPECT_EQ(gunzip(test::gzip_bytes("one") + test::gzip_bytes("two"), 100), "one");
}

}  // namespace
}  // namespace kavro
