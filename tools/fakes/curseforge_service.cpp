// The CurseForge catalogue, version 1 of its API: mod search, mod, description, files (filtered and paged), file,
// changelog, categories, mods by ids, files by ids and fingerprint matches. Every request must carry the header
// "x-api-key" with kFakeCurseForgeKey; a missing or wrong key gets 403, as the catalogue answers it.
//
// The records are the genuine captures under <fixtures>/curseforge:
// - mods: JEI (238222), WorldGuard (31054, a Bukkit plugin) and Goblin Traders (667389); the last is made one whose
//   author refuses third-party downloads (allowModDistribution false), so its files carry no download address, as
//   such files do on the catalogue; Framework (667391, the library Goblin Traders requires) is made for the plan
//   tests from Goblin Traders' record;
// - files: every mod's latestFiles plus the two file captures; each file that has an address points at the file
//   mirror (seed "curseforge-<file id>", the documented size), its SHA-1 (algo 1) and fileFingerprint are the
//   mirror file's. JEI's oldest file (3040523) is made unavailable (isAvailable false);
// - descriptions and changelogs: small HTML made from the summary and the display name;
// - categories: the class rows of the classes capture plus every category the mods name.
// Everything is built on first use and kept for the life of the process.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/base/url.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_packs.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/lazy_data.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro::fakes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKey = "kavro-fakes-curseforge-key";
constexpr std::uint64_t kUnavailableFile = 3040523;
constexpr std::uint64_t kNoDistributionMod = 667389;
// Made for the plan tests: reachable by id, kept out of search so that search answers as the captures recorded.
constexpr std::uint64_t kMadeMod = 667391;

const char* const kModCaptures[] = {"cf_get_mod_238222_jei.json", "cf_get_mod_31054.json", "cf_get_mod_667389.json",
                                    "made_cf_get_mod_667391.json"};
const char* const kFileCaptures[] = {"cf_get_mod_file_238222_4593548.json", "cf_get_mod_file_31054_3677516.json"};

std::string text_of(const json::Value* value) {
  const auto text = value ? value->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

std::uint64_t number_of(const json::Value* value) { return value && value->as_u64() ? *value->as_u64() : 0; }

double real_of(const json::Value* value) {
  if (!value) return 0;
  if (auto u = value->as_u64()) return static_cast<double>(*u);
  if (auto f = value->as_f64()) return *f;
  return 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const json::Array& array_of(const json::Value* value) {
  static const json::Array kEmpty;
  return value && value->as_array() ? *value->as_array() : kEmpty;
}

struct Catalogue {
  std::string error;
  std::vector<json::Value> mods;
  std::vector<json::Value> files;  // every mod's, in capture order
  json::Array categories;          // class rows, then category rows

  const json::Value* mod(std::uint64_t id) const {
    for (const json::Value& mod : mods)
      if (number_of(mod.find("id")) == id) return &mod;
    return nullptr;
  }
  const json::Value* file(std::uint64_t id) const {
    for (const json::Value& file : files)
      if (number_of(file.find("id")) == id) return &file;
    return nullptr;
  }
};

std::optional<json::Value> read_data(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = json::parse(text);
  if (!value || !value->find("data")) {
    error = fmt::format("{}: {}", path.string(), value ? "no data" : value.error().text());
    return std::nullopt;
  }
  return *value->find("data");
}

// Points the file at the mirror (or at nothing) and makes its digests and fingerprint the mirror file's.
void serve_from_mirror(json::Value& file, const std::string& base_url, bool distributable) {
  const std::uint64_t id = number_of(file.find("id"));
  const std::uint64_t size = number_of(file.find("fileLength"));
  const std::string seed = fmt::format("curseforge-{}", id);
  const std::string bytes = mirror_bytes(seed, size);
  file["fileFingerprint"] = json::Value(static_cast<std::uint64_t>(curseforge_fingerprint(bytes)));
  json::Array hashes;
  hashes.emplace_back(json::Object{{"value", json::Value(mirror_digest(seed, size))}, {"algo", json::Value(1)}});
  for (const json::Value& hash : array_of(file.find("hashes")))
    if (number_of(hash.find("algo")) != 1) hashes.push_back(hash);
  file["hashes"] = json::Value(std::move(hashes));
  file["downloadUrl"] =
      distributable
          ? json::Value(fmt::format("{}{}", base_url,
                                    mirror_path(seed, size, encode_path_segment(text_of(file.find("fileName"))))))
          : json::Value();
  if (id == kUnavailableFile) file["isAvailable"] = json::Value(false);
}

void load(Catalogue& out, const fs::path& folder, const std::string& base_url) {
  std::set<std::uint64_t> seen_files;
  std::set<std::uint64_t> seen_categories;
  for (const char* name : kModCaptures) {
    auto mod = read_data(folder / name, out.error);
    if (!mod) return;
    const bool distributable = number_of(mod->find("id")) != kNoDistributionMod;
    if (!distributable) (*mod)["allowModDistribution"] = json::Value(false);
    if (json::Value* latest = mod->find("latestFiles"); latest && latest->as_array())
      for (json::Value& file : *latest->as_array()) {
        serve_from_mirror(file, base_url, distributable);
        if (seen_files.insert(number_of(file.find("id"))).second) out.files.push_back(file);
      }
    for (const json::Value& category : array_of(mod->find("categories")))
      if (seen_categories.insert(number_of(category.find("id"))).second) out.categories.push_back(category);
    out.mods.push_back(std::move(*mod));
  }
  for (const char* name : kFileCaptures) {
    auto file = read_data(folder / name, out.error);
    if (!file) return;
    const json::Value* mod = out.mod(number_of(file->find("modId")));
    serve_from_mirror(*file, base_url, !mod || number_of(mod->find("id")) != kNoDistributionMod);
    if (seen_files.insert(number_of(file->find("id"))).second) out.files.push_back(std::move(*file));
  }
  for (json::Value& mod : fake_curseforge_pack_mods()) out.mods.push_back(std::move(mod));
  for (json::Value& file : fake_curseforge_pack_files(base_url)) out.files.push_back(std::move(file));
  std::string error;
  auto classes = read_data(folder / "cf_categories_classes.json", error);
  json::Array rows = classes && classes->as_array() ? *classes->as_array() : json::Array{};
  std::ranges::move(out.categories, std::back_inserter(rows));
  out.categories = std::move(rows);
}

void answer_json(httplib::Response& response, json::Value value) {
  response.set_content(json::write_compact(value), "application/json");
}

void answer_data(httplib::Response& response, json::Value data) {
  answer_json(response, json::Object{{"data", std::move(data)}});
}

void answer_status(httplib::Response& response, int status, std::string_view message) {
  response.status = status;
  if (!message.empty())
    answer_json(response, json::Object{{"errorCode", json::Value(status)}, {"errorMessage", json::Value(message)}});
}

std::optional<std::uint64_t> number_param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  const std::string text = request.get_param_value(name);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoull(text);
}

// A page of rows with the catalogue's pagination block.
void answer_page(httplib::Response& response, std::vector<json::Value> rows, std::uint64_t index,
                 std::uint64_t page_size) {
  json::Array page;
  for (std::uint64_t i = index; i < rows.size() && page.size() < page_size; ++i) page.push_back(rows[i]);
  const auto count = page.size();
  answer_json(response, json::Object{{"data", json::Value(std::move(page))},
                                     {"pagination", json::Object{{"index", json::Value(index)},
                                                                 {"pageSize", json::Value(page_size)},
                                                                 {"resultCount", json::Value(count)},
                                                                 {"totalCount", json::Value(rows.size())}}}});
}

bool indexes_match(const json::Value& mod, const std::optional<std::string>& game_version,
                   std::optional<std::uint64_t> loader) {
  if (!game_version && !loader) return true;
  for (const json::Value& index : array_of(mod.find("latestFilesIndexes"))) {
    if (game_version && text_of(index.find("gameVersion")) != *game_version) continue;
    if (loader && number_of(index.find("modLoader")) != *loader) continue;
    return true;
  }
  return false;
}

bool names_category(const json::Value& mod, std::uint64_t category) {
  return std::ranges::any_of(array_of(mod.find("categories")),
                             [&](const json::Value& c) { return number_of(c.find("id")) == category; });
}

void search(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (number_param(request, "gameId") != kCurseForgeGameId) return answer_status(response, 400, "gameId required");
  const auto class_id = number_param(request, "classId");
  const std::string filter = lower(request.get_param_value("searchFilter"));
  const std::string slug = request.get_param_value("slug");
  const std::optional<std::string> game_version =
      request.has_param("gameVersion") ? std::optional(request.get_param_value("gameVersion")) : std::nullopt;
  const auto loader = number_param(request, "modLoaderType");
  const auto category = number_param(request, "categoryId");
  const std::uint64_t index = number_param(request, "index").value_or(0);
  const std::uint64_t page_size = number_param(request, "pageSize").value_or(50);
  if (page_size > 50 || index + page_size > 10000) return answer_status(response, 400, "index and pageSize too large");

  std::vector<json::Value> rows;
  for (const json::Value& mod : catalogue.mods) {
    if (number_of(mod.find("id")) == kMadeMod) continue;
    if (class_id && number_of(mod.find("classId")) != *class_id) continue;
    if (!slug.empty() && text_of(mod.find("slug")) != slug) continue;
    if (!filter.empty() && lower(text_of(mod.find("name"))).find(filter) == std::string::npos &&
        lower(text_of(mod.find("summary"))).find(filter) == std::string::npos)
      continue;
    if (!indexes_match(mod, game_version, loader)) continue;
    if (category && !names_category(mod, *category)) continue;
    rows.push_back(mod);
  }
  const auto by_text = [&](const char* key) {
    std::ranges::stable_sort(rows, std::greater<>(), [key](const json::Value& m) { return text_of(m.find(key)); });
  };
  switch (number_param(request, "sortField").value_or(1)) {
    case 2:
      std::ranges::stable_sort(rows, std::greater<>(),
                               [](const json::Value& m) { return number_of(m.find("thumbsUpCount")); });
      break;
    case 3: by_text("dateModified"); break;
    case 6:
      std::ranges::stable_sort(rows, std::greater<>(),
                               [](const json::Value& m) { return real_of(m.find("downloadCount")); });
      break;
    case 11: by_text("dateCreated"); break;
    default: break;
  }
  if (request.get_param_value("sortOrder") == "asc") std::ranges::reverse(rows);
  answer_page(response, std::move(rows), index, page_size);
}

std::optional<std::uint64_t> id_at(const httplib::Request& request, std::size_t match) {
  const std::string text = request.matches[match];
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoull(text);
}

const json::Value* mod_at(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto id = id_at(request, 1);
  const json::Value* mod = id ? catalogue.mod(*id) : nullptr;
  if (!mod) answer_status(response, 404, "");
  return mod;
}

void mod(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (const json::Value* found = mod_at(catalogue, request, response)) answer_data(response, *found);
}

void description(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (const json::Value* found = mod_at(catalogue, request, response))
    answer_data(response, json::Value(fmt::format("<p>{}</p>", text_of(found->find("summary")))));
}

std::vector<json::Value> files_of(const Catalogue& catalogue, std::uint64_t mod_id) {
  std::vector<json::Value> rows;
  for (const json::Value& file : catalogue.files)
    if (number_of(file.find("modId")) == mod_id) rows.push_back(file);
  return rows;
}

void files(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const json::Value* found = mod_at(catalogue, request, response);
  if (!found) return;
  const std::optional<std::string> game_version =
      request.has_param("gameVersion") ? std::optional(request.get_param_value("gameVersion")) : std::nullopt;
  const auto loader = number_param(request, "modLoaderType");
  const auto loader_word = loader ? curseforge_loader_word(static_cast<std::uint32_t>(*loader)) : std::nullopt;
  std::vector<json::Value> rows;
  for (json::Value& file : files_of(catalogue, number_of(found->find("id")))) {
    std::vector<std::string> versions;
    for (const json::Value& v : array_of(file.find("gameVersions"))) versions.push_back(lower(text_of(&v)));
    if (game_version && std::ranges::find(versions, *game_version) == versions.end()) continue;
    if (loader_word && std::ranges::find(versions, *loader_word) == versions.end()) continue;
    rows.push_back(std::move(file));
  }
  std::ranges::stable_sort(rows, std::greater<>(), [](const json::Value& f) { return number_of(f.find("id")); });
  answer_page(response, std::move(rows), number_param(request, "index").value_or(0),
              std::min<std::uint64_t>(number_param(request, "pageSize").value_or(50), 50));
}

const json::Value* file_at(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto mod_id = id_at(request, 1);
  const auto file_id = id_at(request, 2);
  const json::Value* file = file_id ? catalogue.file(*file_id) : nullptr;
  if (!file || !mod_id || number_of(file->find("modId")) != *mod_id) {
    answer_status(response, 404, "");
    return nullptr;
  }
  return file;
}

void file(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (const json::Value* found = file_at(catalogue, request, response)) answer_data(response, *found);
}

void changelog(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (const json::Value* found = file_at(catalogue, request, response))
    answer_data(response, json::Value(fmt::format("<p>Changes in {}</p>", text_of(found->find("displayName")))));
}

void categories(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (number_param(request, "gameId") != kCurseForgeGameId) return answer_status(response, 400, "gameId required");
  const auto class_id = number_param(request, "classId");
  json::Array rows;
  for (const json::Value& row : catalogue.categories) {
    const bool is_class = row.find("isClass") && row.find("isClass")->as_bool().value_or(false);
    // The class row itself comes with its categories, as the catalogue lists it.
    if (class_id && !is_class && number_of(row.find("classId")) != *class_id) continue;
    if (class_id && is_class && number_of(row.find("id")) != *class_id) continue;
    rows.push_back(row);
  }
  answer_data(response, json::Value(std::move(rows)));
}

// The ids of a POST body's key, or none when the body is not {"<key>": [numbers]}.
std::optional<std::vector<std::uint64_t>> body_ids(const httplib::Request& request, std::string_view key) {
  auto body = json::parse(request.body);
  if (!body || !body->find(key) || !body->find(key)->as_array()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const json::Value& id : *body->find(key)->as_array()) {
    if (!id.as_u64()) return std::nullopt;
    ids.push_back(*id.as_u64());
  }
  return ids;
}

void mods_by_ids(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto ids = body_ids(request, "modIds");
  if (!ids) return answer_status(response, 400, "modIds required");
  json::Array rows;
  for (std::uint64_t id : *ids)
    if (const json::Value* found = catalogue.mod(id)) rows.push_back(*found);
  answer_data(response, json::Value(std::move(rows)));
}

void files_by_ids(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto ids = body_ids(request, "fileIds");
  if (!ids) return answer_status(response, 400, "fileIds required");
  json::Array rows;
  for (std::uint64_t id : *ids)
    if (const json::Value* found = catalogue.file(id)) rows.push_back(*found);
  answer_data(response, json::Value(std::move(rows)));
}

void fingerprints(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto numbers = body_ids(request, "fingerprints");
  if (!numbers) return answer_status(response, 400, "fingerprints required");
  json::Array matches, matched, unmatched;
  for (std::uint64_t number : *numbers) {
    const auto found = std::ranges::find_if(
        catalogue.files, [&](const json::Value& f) { return number_of(f.find("fileFingerprint")) == number; });
    if (found == catalogue.files.end()) {
      unmatched.emplace_back(number);
      continue;
    }
    matched.emplace_back(number);
    matches.emplace_back(json::Object{{"id", json::Value(number_of(found->find("modId")))},
                                      {"file", *found},
                                      {"latestFiles", json::Value(json::Array{*found})}});
  }
  json::Array installed;
  for (std::uint64_t number : *numbers) installed.emplace_back(number);
  answer_data(response, json::Object{{"isCacheBuilt", json::Value(true)},
                                     {"exactMatches", json::Value(std::move(matches))},
                                     {"exactFingerprints", json::Value(std::move(matched))},
                                     {"partialMatches", json::Value::array()},
                                     {"partialMatchFingerprints", json::Value::object()},
                                     {"installedFingerprints", json::Value(std::move(installed))},
                                     {"unmatchedFingerprints", json::Value(std::move(unmatched))}});
}

using Route = void (*)(const Catalogue&, const httplib::Request&, httplib::Response&);

void setup_curseforge(FakeContext& context) {
  auto data = std::make_shared<LazyData<Catalogue, load>>(context.base_url, context.fixtures / "curseforge");
  const std::string prefix = route_prefix(context.endpoints.curseforge_api);
  const auto serve = [data](Route route) {
    return [data, route](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("x-api-key") != kKey) return answer_status(response, 403, "");
      const Catalogue& catalogue = data->get();
      if (!catalogue.error.empty()) return answer_status(response, 500, catalogue.error);
      route(catalogue, request, response);
    };
  };
  context.server.Get(prefix + "/v1/mods/search", serve(search));
  context.server.Get(prefix + R"(/v1/mods/(\d+))", serve(mod));
  context.server.Get(prefix + R"(/v1/mods/(\d+)/description)", serve(description));
  context.server.Get(prefix + R"(/v1/mods/(\d+)/files)", serve(files));
  context.server.Get(prefix + R"(/v1/mods/(\d+)/files/(\d+))", serve(file));
  context.server.Get(prefix + R"(/v1/mods/(\d+)/files/(\d+)/changelog)", serve(changelog));
  context.server.Get(prefix + "/v1/categories", serve(categories));
  context.server.Post(prefix + "/v1/mods", serve(mods_by_ids));
  context.server.Post(prefix + "/v1/mods/files", serve(files_by_ids));
  context.server.Post(prefix + R"(/v1/fingerprints(?:/\d+)?)", serve(fingerprints));
}

}  // namespace

KAVRO_FAKE_SERVICE(curseforge, setup_curseforge);

}  // namespace kavro::fakes
