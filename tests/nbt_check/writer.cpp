// Writes NBT documents with our writer, each beside the tree an independent reader must find in it (in the typed
// JSON form that reader gives), for check.js.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/inflate.hpp"
#include "core/instance/nbt.hpp"
#include "core/json/json.hpp"

namespace {

using namespace kavro;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A path that can't be opened gives an empty string, with no
// error of its own.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The kind's number is the index, so the names must stay in tag id order: a list is 9, a compound
// 10. The spellings matter too, as they are compared with the reader's tree.
const char* type_name(NbtKind kind) {
  static const char* names[] = {"end",       "byte",   "short", "int",      "long",     "float",    "double",
                                "byteArray", "string", "list",  "compound", "intArray", "longArray"};
  return names[static_cast<int>(kind)];
}

// A 64-bit integer as the reader gives it: [high, low], both signed 32-bit.
json::Value long_pair(std::int64_t v) {
  // Going through unsigned makes the shift fill with zeros, and the casts then read each half's
  // bits as signed. 4294967296 gives [1, 0], -1 gives [-1, -1], and the largest value gives
  // [2147483647, -1].
  const auto u = static_cast<std::uint64_t>(v);
  return json::Value(json::Array{json::Value(static_cast<std::int32_t>(u >> 32)),
                                 json::Value(static_cast<std::int32_t>(u & 0xFFFFFFFFu))});
}

json::Value bare(const NbtTag& tag);

// Wraps each entry as {type, value}, since bare leaves the type out. Should a name occur twice,
// insert_or_assign keeps the later value under one key.
json::Value compound_members(const NbtCompound& compound) {
  json::Object members;
  for (const auto& entry : compound.entries) {
    json::Object typed;
    typed.insert_or_assign("type", json::Value(type_name(entry.value.kind())));
    typed.insert_or_assign("value", bare(entry.value));
    members.insert_or_assign(entry.name.text(), json::Value(std::move(typed)));
  }
  return json::Value(std::move(members));
}

// Gives a tag's value without naming its kind. Whoever holds the tag states that: compound_members
// for each member, a list once for all its items.
json::Value bare(const NbtTag& tag) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NbtEnd>) {
          return json::Value();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // This branch has to come before the integral one, which also matches std::int64_t and
          // would cut 4294967296 down to 0.
          return long_pair(v);
        } else if constexpr (std::is_integral_v<T>) {
          return json::Value(static_cast<std::int32_t>(v));
        } else if constexpr (std::is_same_v<T, NbtFloat>) {
          return json::Value(static_cast<double>(v.value()));
        } else if constexpr (std::is_same_v<T, NbtDouble>) {
          return json::Value(v.value());
        } else if constexpr (std::is_same_v<T, NbtString>) {
          return json::Value(v.text());
        } else if constexpr (std::is_same_v<T, NbtCompound>) {
          return compound_members(v);
        } else if constexpr (std::is_same_v<T, NbtList>) {
          json::Array items;
          for (const auto& item : v.items) items.push_back(bare(item));
          json::Object list;
          // Written with id 0 when empty, so that is what comes back.
          list.insert_or_assign(
              "type", json::Value(type_name(v.items.empty() ? NbtKind::end : static_cast<NbtKind>(v.element))));
          // A list is itself a typed object, so an int list under a name nests twice: {type: list,
          // value: {type: int, value: [1, 2]}}.
          list.insert_or_assign("value", json::Value(std::move(items)));
          return json::Value(std::move(list));
        } else if constexpr (std::is_same_v<T, NbtLongArray>) {
          json::Array items;
          for (const auto n : v.values) items.push_back(long_pair(n));
          return json::Value(std::move(items));
        } else {
          // Byte and int arrays end up here, as their elements fit in 32 bits. Long arrays need
          // the branch above, which makes pairs.
          json::Array items;
          for (const auto n : v.values) items.emplace_back(static_cast<std::int32_t>(n));
          return json::Value(std::move(items));
        }
      },
      tag.value);
}

// Writes NAME.nbt and NAME.json from the same compound. The expected root name is empty, because
// write_nbt is handed only the compound and no name.
void emit(const fs::path& out, const std::string& name, const NbtCompound& root) {
  write(out / (name + ".nbt"), write_nbt(root));
  json::Object document;
  document.insert_or_assign("type", json::Value("compound"));
  document.insert_or_assign("name", json::Value(""));
  document.insert_or_assign("value", compound_members(root));
  write(out / (name + ".json"), json::write_compact(json::Value(std::move(document))));
}

// Covers ids 1 to 12 and favours edges: the smallest integers, empty text, an empty list, an empty
// compound and lists whose items are lists.
NbtCompound every_kind() {
  NbtCompound root;
  root.append("byte", NbtTag{std::int8_t{-128}});
  root.append("short", NbtTag{std::int16_t{-32768}});
  root.append("int", NbtTag{std::int32_t{-2147483647 - 1}});
  root.append("long max", NbtTag{std::int64_t{9223372036854775807LL}});
  // Spelled as a subtraction because 9223372036854775808 is too large for a long long literal
  // before the minus applies.
  root.append("long min", NbtTag{std::int64_t{-9223372036854775807LL - 1}});
  root.append("float", NbtTag{NbtFloat::of(-0.15625f)});
  root.append("double", NbtTag{NbtDouble::of(1e300)});
  root.append("bytes", NbtTag{NbtByteArray{{-1, 0, 1, 127, -128}}});
  root.append("ints", NbtTag{NbtIntArray{{-1, 0, 2147483647}}});
  root.append("longs", NbtTag{NbtLongArray{{-1, 0, 4294967296LL}}});
  root.append("text", NbtTag::text("Grüße, 日本語, ÅÄÖ"));
  root.append("empty text", NbtTag::text(""));
  root.append("empty list", NbtTag{NbtList{10, {}}});
  NbtList servers{10, {}};
  for (const char* ip : {"a.example", "b.example"}) {
    NbtCompound server;
    server.append("name", NbtTag::text(std::string("Server ") + ip));
    server.append("ip", NbtTag::text(ip));
    server.append("hidden", NbtTag{std::int8_t{1}});
    servers.items.push_back(NbtTag{std::move(server)});
  }
  root.append("servers", NbtTag{std::move(servers)});
  NbtList nested{9, {}};
  // Inner lists each have their own element id, so one outer list can hold a list of ints (3)
  // beside a list of strings (8).
  nested.items.push_back(NbtTag{NbtList{3, {NbtTag{std::int32_t{1}}, NbtTag{std::int32_t{2}}}}});
  nested.items.push_back(NbtTag{NbtList{8, {NbtTag::text("x")}}});
  root.append("lists of lists", NbtTag{std::move(nested)});
  NbtCompound inner;
  inner.append("deeper", NbtTag{NbtCompound{}});
  root.append("compound", NbtTag{std::move(inner)});
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: nbt_check_writer OUT_DIR FIXTURES_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path game = fs::path(argv[2]) / "game";
  emit(out, "every_kind", every_kind());
  for (const char* name : {"servers_1.12.2.dat", "servers_empty.dat", "servers_felix_qol.dat", "servers_with_icons.dat",
                           "bigtest_uncompressed.nbt", "level_1.12.2_BigBang.dat", "level_1.12.2_second.dat"}) {
    auto bytes = read(game / name);
    // Fixtures may be gzipped or plain: when gunzip fails, the bytes stay as read and go to the
    // parser unchanged.
    if (auto unzipped = gunzip(bytes, 1 << 24)) bytes = std::move(*unzipped);
    auto root = parse_nbt(bytes);
    if (!root) {
      std::fprintf(stderr, "%s: %s\n", name, root.error().display().c_str());
      return 1;
    }
    // The expected tree comes from our own parse, so the reader's view of the rewritten bytes is
    // compared with that. The name keeps its extension: servers_empty.dat.nbt.
    emit(out, name, *root);
  }
  return 0;
}
