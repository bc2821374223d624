/*
 * Turns the descriptor inside a mod archive into one JarMetadata record. The file and in-memory
 * entry points each open the zip, start a fresh Budget and call mod_info, which settles on the
 * first descriptor it can read and hands the text to the reader for that format. Only a Fabric
 * descriptor leads on into nested jars: they go through mod_info again, one level deeper, with the
 * same Budget, so its limits hold for the whole tree. The TOML and mcmod.info readers work on
 * plain text and need no archive.
 */
#include "core/content/jar_metadata.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/content/content.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

struct NestedJar {
  std::string file;
};

struct FabricModJson {
  std::string id;
  std::optional<std::string> version;
  std::optional<std::string> name;
  std::vector<std::string> provides;
  // Kept as raw JSON because a requirement may be one text or a list of texts; requirement_texts
  // flattens both forms later.
  std::map<std::string, json::Value> depends;
  std::map<std::string, json::Value> breaks;
  std::optional<std::string> environment;
  std::vector<NestedJar> jars;
};

constexpr auto json_record(json::Of<NestedJar>) {
  return json::record("NestedJar", json::field("file", &NestedJar::file));
}

constexpr auto json_record(json::Of<FabricModJson>) {
  using json::field;
  // Only `id` is marked required. When the record cannot be read, fabric_metadata gives nothing,
  // and mod_info does not go on to the jar's other descriptors.
  return json::record("FabricModJson", field("id", &FabricModJson::id, json::required),
                      field("version", &FabricModJson::version), field("name", &FabricModJson::name),
                      field("provides", &FabricModJson::provides), field("depends", &FabricModJson::depends),
                      field("breaks", &FabricModJson::breaks), field("environment", &FabricModJson::environment),
                      field("jars", &FabricModJson::jars))
      .defaults();
}

// Jars at depth 0 and 1 have their nested jars opened; one at depth 2 still gives its own ids, but
// what it nests is left closed.
constexpr std::uint8_t kDeepestNestedDepth = 2;

// What one call may still decompress, shared by every level of nesting.
struct Budget {
  std::uint64_t bytes = kJarReadBudgetBytes;
  std::size_t nested_jars = kNestedJarsMax;
};

// The limit is the smaller of the entry's own cap and what is left of the budget: with 10 MiB
// left, a nested jar may give 10 MiB instead of 64. The subtraction relies on read() giving no
// more than that limit, since the unsigned count would otherwise wrap.
std::optional<std::string> read_entry(const ZipDirectory& archive, std::string_view name, std::uint64_t cap,
                                      Budget& budget) {
  auto bytes = archive.read(name, std::min(cap, budget.bytes));
  if (!bytes) return std::nullopt;
  budget.bytes -= bytes->size();
  return std::move(*bytes);
}

// A descriptor that cannot be read as UTF-8 text counts as missing.
std::optional<std::string> read_descriptor(const ZipDirectory& archive, std::string_view name, Budget& budget) {
  auto text = read_entry(archive, name, kJarDescriptorMaxBytes, budget);
  if (!text || !json::valid_utf8(*text)) return std::nullopt;
  return text;
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::map<std::string, std::string> requirement_texts(const std::map<std::string, json::Value>& values) {
  std::map<std::string, std::string> out;
  // The source map is walked in key order, so the end is the right hint for each insertion.
  for (const auto& [id, value] : values) out.emplace_hint(out.end(), id, join_version_predicates(value));
  return out;
}

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Declared ahead because fabric_metadata and mod_info call each other.
std::optional<JarMetadata> mod_info(const ZipDirectory& archive, std::uint8_t depth, Budget& budget);

std::optional<JarMetadata> fabric_metadata(const ZipDirectory& archive, std::string_view text, std::uint8_t depth,
                                           Budget& budget) {
  auto record = json::read<FabricModJson>(without_bom(text));
  if (!record) return std::nullopt;
  JarMetadata meta;
  meta.loader = "fabric";
  meta.id = std::move(record->id);
  meta.name = std::move(record->name);
  meta.version = std::move(record->version);
  meta.depends = requirement_texts(record->depends);
  meta.breaks = requirement_texts(record->breaks);
  meta.provides = std::move(record->provides);
  if (depth < kDeepestNestedDepth) {
    for (const NestedJar& jar : record->jars) {
      if (budget.nested_jars == 0) break;
      // Counted before the read, so a listed jar that is missing or unreadable uses up one of the
      // openings too.
      --budget.nested_jars;
      const auto bytes = read_entry(archive, jar.file, kNestedJarMaxBytes, budget);
      if (!bytes) continue;
      // The nested archive reads `bytes` in place, which outlive it.
      auto nested_archive = ZipDirectory::open_bytes(*bytes);
      if (!nested_archive) continue;
      if (const auto nested = mod_info(*nested_archive, static_cast<std::uint8_t>(depth + 1), budget)) {
        // The nested jar's `provides` already holds the ids from its own nested jars, so ids climb
        // level by level: if A nests B and B nests C, B provides C and A then provides both B and
        // C.
        auto ids = jar_mod_ids(*nested);
        meta.provides.insert(meta.provides.end(), std::make_move_iterator(ids.begin()),
                             std::make_move_iterator(ids.end()));
      }
    }
  }
  sort_unique(meta.provides);
  return meta;
}

std::optional<std::string> quilt_text(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* value = &root;
  for (std::string_view key : path) {
    value = value->find(key);
    if (!value) return std::nullopt;
  }
  if (const std::string* text = value->as_string()) return *text;
  return std::nullopt;
}

std::optional<JarMetadata> mod_info(const ZipDirectory& archive, std::uint8_t depth, Budget& budget) {
  // The order decides for jars with several descriptors: Fabric, Quilt, NeoForge, Forge, then
  // mcmod.info. A descriptor that is absent or not UTF-8 lets the next one try, but a Fabric or
  // Quilt text that is not usable JSON ends the search with no metadata.
  if (const auto text = read_descriptor(archive, "fabric.mod.json", budget))
    return fabric_metadata(archive, *text, depth, budget);
  if (const auto text = read_descriptor(archive, "quilt.mod.json", budget)) {
    const auto root = json::parse(without_bom(*text));
    if (!root) return std::nullopt;
    JarMetadata meta;
    meta.loader = "quilt";
    meta.id = quilt_text(*root, {"quilt_loader", "id"});
    meta.version = quilt_text(*root, {"quilt_loader", "version"});
    meta.name = quilt_text(*root, {"quilt_loader", "metadata", "name"});
    return meta;
  }
  static constexpr std::pair<std::string_view, std::string_view> kTomlDescriptors[] = {
      {"META-INF/neoforge.mods.toml", "neoforge"}, {"META-INF/mods.toml", "forge"}};
  for (const auto& [name, loader] : kTomlDescriptors) {
    const auto text = read_descriptor(archive, name, budget);
    if (!text) continue;
    // Returned even when no id is found, since the descriptor's presence alone settles the loader.
    // Version, requirements and provided ids stay empty for TOML.
    JarMetadata meta;
    meta.loader = std::string(loader);
    meta.id = toml_mod_id(*text);
    meta.name = toml_display_name(*text);
    return meta;
  }
  if (const auto text = read_descriptor(archive, "mcmod.info", budget)) return mcmod_info_metadata(*text);
  return std::nullopt;
}

}  // namespace

std::optional<JarMetadata> read_jar_metadata_file(const std::filesystem::path& path) {
  // Opened in place rather than read whole: the result is the same and a large jar costs no memory.
  auto archive = ZipDirectory::open(path);
  if (!archive) return std::nullopt;
  Budget budget;
  return mod_info(*archive, 0, budget);
}

std::optional<JarMetadata> read_jar_metadata(std::string_view content) { return read_jar_mod_info(content, 0); }

std::optional<JarMetadata> read_jar_mod_info(std::string_view content, std::uint8_t depth) {
  auto archive = ZipDirectory::open_bytes(content);
  if (!archive) return std::nullopt;
  Budget budget;
  return mod_info(*archive, depth, budget);
}

std::string join_version_predicates(const json::Value& value) {
  if (const std::string* text = value.as_string()) return *text;
  const json::Array* list = value.as_array();
  if (!list) return "*";
  std::string joined;
  // A flag rather than a test for an empty `joined`, so that an empty first text still gets its
  // separator. The list [">=2", 5, "<1"] gives ">=2 || <1", and a list without texts gives an
  // empty text, not "*".
  bool first = true;
  for (const json::Value& element : *list) {
    const std::string* text = element.as_string();
    if (!text) continue;
    if (!first) joined += " || ";
    joined += *text;
    first = false;
  }
  return joined;
}

// The jar's own id comes first whatever its spelling, so the result as a whole is not sorted even
// though `provides` is.
std::vector<std::string> jar_mod_ids(const JarMetadata& metadata) {
  std::vector<std::string> ids;
  ids.reserve(metadata.provides.size() + 1);
  if (metadata.id) ids.push_back(*metadata.id);
  ids.insert(ids.end(), metadata.provides.begin(), metadata.provides.end());
  return ids;
}

void apply_jar_metadata(ContentItem& item, const JarMetadata& metadata) {
  item.mod_ids = jar_mod_ids(metadata);
  item.mod_version = metadata.version;
  item.depends = metadata.depends;
  item.breaks = metadata.breaks;
}

namespace {

// The value of the first line of a mods.toml text that begins with `key` after trimming: a quoted value up to its
// closing quote (what follows it, such as a "#mandatory" comment, is not part of it), else the rest of the line
// with quotes stripped.
std::optional<std::string> toml_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  for (;;) {
    // Without a further newline find() gives npos, which the minimum turns into the end of the
    // text, so an unterminated last line is read as well.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    if (line.starts_with(key)) {
      std::string_view rest = line.substr(key.size());
      while (!rest.empty() && (rest.front() == '=' || rest.front() == ' ')) rest.remove_prefix(1);
      rest = trim_white_space(rest);
      if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'')) {
        // For `modId="examplemod" #mandatory`, `rest` starts at the opening quote, the closing one
        // is found at index 11, and the 10 bytes between them are the value. A quote that is never
        // closed falls through to the stripping below.
        const std::size_t close = rest.find(rest.front(), 1);
        if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
      }
      while (rest.starts_with('"')) rest.remove_prefix(1);
      while (rest.ends_with('"')) rest.remove_suffix(1);
      return std::string(rest);
    }
    // This was the last line. Going on would put `start` one past the end of the text, where
    // substr() throws.
    if (end == text.size()) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::string> toml_mod_id(std::string_view text) { return toml_value(text, "modId"); }

std::optional<std::string> toml_display_name(std::string_view text) {
  auto name = toml_value(text, "displayName");
  // An empty display name counts as missing, whereas toml_mod_id passes an empty id on to its
  // caller.
  if (name && name->empty()) return std::nullopt;
  return name;
}

namespace {

// Bytes that end an unquoted word in Forge's lenient reader, besides the end of the text.
bool ends_word(char c) { return std::string_view("{}[]:,;=#/\\ \t\f\r\n").find(c) != std::string_view::npos; }

// Tells which bare words are JSON already: 12 stays a number, while 1.7.10 does not parse as one
// and will be quoted.
bool json_word(std::string_view word) {
  if (word == "true" || word == "false" || word == "null") return true;
  const auto parsed = json::parse(word);
  return parsed && parsed->is_number();
}

// The text as strict JSON where Forge's lenient reading would see the same values: an unquoted word becomes a
// string ('"mcversion": 1.7.10",' and '[EwyBoy", ...]' as shipped in released jars), a control character inside
// a string is escaped, and a comma right before a closing bracket is dropped. Anything else stays, so the strict
// reader still refuses what Forge refuses too.
std::string lenient_mcmod_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  const auto escaped = [](std::string& to, char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      to += '\\';
      to += c;
    } else if (byte < 0x20) {
      to += "\\u00";
      to += kHex[byte >> 4];
      to += kHex[byte & 15];
    } else {
      to += c;
    }
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out += c;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          // An escape pair is copied whole, so that an escaped quote does not end the string and
          // its backslash is not doubled.
          out += text[i];
          out += text[++i];
        } else {
          escaped(out, text[i]);
        }
      }
      // If the text ended inside the string, no closing quote is made up and the strict parser
      // refuses the result.
      if (i < text.size()) out += text[i++];
    } else if (c == ',') {
      std::size_t next = i + 1;
      while (next < text.size() && std::string_view(" \t\r\n").find(text[next]) != std::string_view::npos) ++next;
      // Only ']' makes the comma go; before '}' or the end of the text it is kept.
      if (next == text.size() || text[next] != ']') out += c;
      ++i;
    } else if (ends_word(c)) {
      out += c;
      ++i;
    } else {
      std::size_t end = i;
      while (end < text.size() && !ends_word(text[end])) ++end;
      const std::string_view word = text.substr(i, end - i);
      if (json_word(word)) {
        out += word;
      } else {
        out += '"';
        // A stray quote belongs to the word and is escaped: in `[EwyBoy", ...]` the word `EwyBoy"`
        // becomes `"EwyBoy\""`.
        for (const char w : word) escaped(out, w);
        out += '"';
      }
      i = end;
    }
  }
  return out;
}

}  // namespace

std::optional<JarMetadata> mcmod_info_metadata(std::string_view text) {
  text = without_bom(text);
  // The strict parse goes first, so a well-formed file is never rewritten.
  auto root = json::parse(text);
  // Forge reads the file leniently, so files that a strict reader refuses still name their mods in the game.
  if (!root) root = json::parse(lenient_mcmod_text(text));
  if (!root) return std::nullopt;
  // Either a list of mods, or {"modList": [...]} in the second form of the file.
  const json::Value* list = root.value().is_array() ? &root.value() : root->find("modList");
  const json::Array* mods = list ? list->as_array() : nullptr;
  if (!mods || mods->empty()) return std::nullopt;
  JarMetadata meta;
  meta.loader = "forge";
  for (const json::Value& mod : *mods) {
    const json::Value* id = mod.find("modid");
    const std::string* id_text = id ? id->as_string() : nullptr;
    if (!id_text || id_text->empty()) continue;
    // Entries without a usable id were skipped above, so the jar's own mod need not be the first
    // entry: ids "", "a", "c", "b" give id "a" and provides "b" and "c".
    if (!meta.id) {
      meta.id = *id_text;
      if (const json::Value* name = mod.find("name"); name && name->as_string()) meta.name = *name->as_string();
      if (const json::Value* version = mod.find("version"); version && version->as_string())
        meta.version = *version->as_string();
    } else {
      meta.provides.push_back(*id_text);
    }
  }
  if (!meta.id) return std::nullopt;
  sort_unique(meta.provides);
  return meta;
}

}  // namespace kavro
