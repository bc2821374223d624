// The Modrinth catalogue, version 2 of its API: search, projects, project members, project versions (narrowed by
// loaders and game versions), single versions, projects by ids, versions by file hashes (POST) and categories.
//
// The records are the genuine captures under <fixtures>/modrinth:
// - projects: fabric-api and griefprevention (project captures), cloth-config and lithium (projects-by-ids
//   captures), and plan-demo (made for the plan tests: two releases for 1.19.2, the newer with a required and an
//   optional dependency, a later beta and a later release for 1.20.1 only); the CDN placeholder of the recorder is put
//   back to the catalogue's CDN; Sodium and Iris (made for the performance-stack tests, left out of search);
// - versions: every project-versions capture, served newest first; each file's address points at the file mirror
//   (seed "modrinth-<version id>-<file index>", the documented size) and its sha1 and sha512 are the mirror file's,
//   so the hash lookup finds it and an install can download it;
// - members: made for these tests (members.json), shaped like the catalogue's team members;
// - search hits: made from the projects as the catalogue shapes them (loaders among the categories, the first
//   owner as author); categories: the projects' category words, plus one resolution and one performance-impact row
//   that the page must leave out.
// Everything is built on first use (the digests take a moment) and kept for the life of the process.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/base/hash.hpp"
#include "core/base/url.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_packs.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/generated_file.hpp"
#include "tools/fakes/lazy_data.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro::fakes {

namespace {

namespace fs = std::filesystem;

// Turns recorded JSON into one in-memory Catalogue and answers the API's routes from it without
// changing it afterwards. load gathers projects and versions, sorts the versions, gives their
// files mirror addresses and digests, and only then indexes them, because the digest maps hold
// positions in the sorted list. Each handler receives the finished catalogue, looks records up by
// scanning or by digest, and writes JSON through answer_json or answer_error. setup_modrinth wraps
// every handler so that a failed load answers 500 before the handler runs.
constexpr std::string_view kCdnPlaceholder = "{{request.baseUrl}}/cdn";
constexpr std::string_view kCdn = "https://cdn.modrinth.com";
// A search asking for more is refused with a 400, not cut down to this number.
constexpr std::size_t kMaxLimit = 100;
// Made for the plan tests: reachable by id, and by a search for exactly its title (the page's tests open it from
// Discover); other searches answer as the captures recorded.
constexpr std::string_view kMadeProject = "PlnDemo1";
// Compared with the lowercased query, so it must stay in lower case itself.
constexpr std::string_view kMadeQuery = "plan demo";
// Made stand-ins of the performance-stack mods whose file the built-in manifest does not fully know: reachable by
// id, slug and version, never found by search.
const std::set<std::string, std::less<>> kStackProjects = {"AANobbMI", "YL57xq9U"};

// Order counts: for an id found in several captures, the one listed earlier wins.
const char* const kProjectCaptures[] = {
    "project_fabric-api.json",      "project_griefprevention.json", "projects_by_ids_fabric-api_cloth-config.json",
    "projects_by_ids_lithium.json", "made_project_plan-demo.json",  "made_projects_perf-stack.json"};
// Unlike projects, versions are not checked for duplicates, so a version id present in two of
// these captures would be listed twice.
const char* const kVersionCaptures[] = {"project_versions_cloth-config_fabric_1.19.2.json",
                                        "project_versions_discordsrv.json",
                                        "project_versions_entityculling_forge_1.12.2.json",
                                        "project_versions_fabric-api_fabric_1.19.2.json",
                                        "project_versions_griefprevention.json",
                                        "project_versions_only_beta.json",
                                        "made_project_versions_plan-demo.json",
                                        "made_project_versions_perf-stack.json"};

// Takes the result of find() directly: a missing field and a value that is not text both give an
// empty string, so callers need no check but cannot tell the two apart.
std::string text_of(const json::Value* value) {
  const auto text = value ? value->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

// Missing, negative or non-numeric values count as 0; a file record without a size therefore
// becomes an empty mirror file.
std::uint64_t number_of(const json::Value* value) { return value && value->as_u64() ? *value->as_u64() : 0; }

// Elements that are not text are skipped here, because this reads the fixtures' records;
// text_list, which reads requests, refuses them.
std::vector<std::string> texts_of(const json::Value* value) {
  std::vector<std::string> out;
  if (value && value->as_array())
    for (const json::Value& element : *value->as_array())
      if (element.as_str()) out.emplace_back(*element.as_str());
  return out;
}

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Filled once by load and then only read. The digest maps store positions in versions, so after
// they are filled that vector may grow at its end but must not be sorted or have elements removed.
// When error is not empty the other fields may be half filled and must not be served.
struct Catalogue {
  std::string error;  // why the data could not be built
  std::vector<json::Value> projects;
  std::vector<json::Value> versions;                      // every project's, newest first
  std::map<std::string, json::Value> members;             // project id -> members
  std::map<std::string, std::size_t> by_sha1, by_sha512;  // digest -> version index
  json::Value categories;

  // Compares exactly, case included, and returns the first record whose id or slug fits. The
  // pointer leads into projects, so it holds only while that vector is unchanged; projects_by_ids
  // also relies on one project always giving the same address.
  const json::Value* project(std::string_view id_or_slug) const {
    for (const json::Value& project : projects)
      if (text_of(project.find("id")) == id_or_slug || text_of(project.find("slug")) == id_or_slug) return &project;
    return nullptr;
  }
  const json::Value* version(std::string_view id) const {
    for (const json::Value& version : versions)
      if (text_of(version.find("id")) == id) return &version;
    return nullptr;
  }
  // The first owner's name, as the catalogue fills a hit's author.
  std::string author(std::string_view project_id) const {
    // A project without an entry in members, or whose entry is not a list, has an empty author,
    // which a hit then shows as empty text.
    const auto found = members.find(std::string(project_id));
    if (found == members.end() || !found->second.as_array()) return {};
    // The role is compared in lower case, so "Owner" and "owner" both count. A member without a
    // user object is passed over and the scan goes on.
    for (const json::Value& member : *found->second.as_array())
      if (const json::Value* user = member.find("user"); user && lower(text_of(member.find("role"))) == "owner")
        return text_of(user->find("username"));
    return {};
  }
};

// Returns the parsed file, or none with error set to a message naming the path. On success error
// is left as it was, so one error string can serve a row of calls.
std::optional<json::Value> read_capture(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets the stream's fail bit, so a missing file is caught here. The buffer
  // iterators above do not touch the stream's state, so a complete read leaves it good.
  if (!in.good() && !in.eof()) {
    error = fmt::format("cannot read {}", path.string());
    return std::nullopt;
  }
  // Replaced in the raw text before parsing, so addresses in every field are covered, including
  // those inside long descriptions. The search resumes at the start of the inserted text, which
  // cannot match again because the CDN address does not contain the placeholder.
  for (auto at = text.find(kCdnPlaceholder); at != std::string::npos; at = text.find(kCdnPlaceholder, at))
    text.replace(at, kCdnPlaceholder.size(), kCdn);
  auto value = json::parse(text);
  if (!value) {
    error = fmt::format("{}: {}", path.string(), value.error().text());
    return std::nullopt;
  }
  return std::move(*value);
}

// One file of a version: where it lives on the mirror and its digests.
struct FileJob {
  // Positions rather than pointers: the index in Catalogue::versions and in that version's files
  // list. They are taken after the sort and stay right because nothing reorders the list later.
  std::size_t version = 0;
  std::size_t file = 0;
  // Serves both as the mirror's content seed and as a segment of the address, so it must not
  // contain a slash.
  std::string seed;
  std::uint64_t size = 0;
  std::string sha1, sha512;
};

// Builds the catalogue in a fixed order: projects, versions, sort, digests, addresses and maps,
// made packs, members, categories. An unreadable project or version capture ends the build early
// with out.error set, and the handlers then answer 500.
void load(Catalogue& out, const fs::path& folder, const std::string& base_url) {
  std::set<std::string> seen;
  for (const char* name : kProjectCaptures) {
    auto capture = read_capture(folder / name, out.error);
    if (!capture) return;
    std::vector<json::Value> records;
    // A capture of the single-project route holds one object, one of the projects-by-ids route an
    // array; both are brought to a list.
    if (capture->as_array())
      records = *capture->as_array();
    else
      records.push_back(std::move(*capture));
    // A project captured twice keeps its first (newer) record.
    for (json::Value& record : records)
      if (seen.insert(text_of(record.find("id"))).second) out.projects.push_back(std::move(record));
  }
  for (const char* name : kVersionCaptures) {
    auto capture = read_capture(folder / name, out.error);
    if (!capture || !capture->as_array()) {
      // A failed read has already set its own, more exact message; this one is for a file that
      // parsed but holds something other than an array.
      if (out.error.empty()) out.error = fmt::format("{} is not a list of versions", name);
      return;
    }
    for (json::Value& version : *capture->as_array()) out.versions.push_back(std::move(version));
  }
  // A benchmark's own catalogue, when its fixtures folder holds one: many made projects and their versions.
  if (fs::exists(folder / "bench_projects.json")) {
    auto projects = read_capture(folder / "bench_projects.json", out.error);
    auto versions = read_capture(folder / "bench_versions.json", out.error);
    if (!projects || !versions || !projects->as_array() || !versions->as_array()) return;
    // seen still holds the ids of the captures above, so a benchmark project that reuses one of
    // them is dropped.
    for (json::Value& record : *projects->as_array())
      if (seen.insert(text_of(record.find("id"))).second) out.projects.push_back(std::move(record));
    for (json::Value& version : *versions->as_array()) out.versions.push_back(std::move(version));
  }
  // The dates are ISO 8601 text, so comparing them as text orders them by time: "2023-01-05" sorts
  // above "2022-12-31". A version without a date has an empty key and goes last, and equal dates
  // keep the order of the captures. This must run before jobs and digest maps take positions.
  std::ranges::stable_sort(out.versions, std::greater<>(),
                           [](const json::Value& version) { return text_of(version.find("date_published")); });

  std::vector<FileJob> jobs;
  for (std::size_t v = 0; v < out.versions.size(); ++v) {
    json::Value* files = out.versions[v].find("files");
    // A version without a files list gets no job and is served as captured, but no hash leads to
    // it.
    if (!files || !files->as_array()) continue;
    for (std::size_t f = 0; f < files->as_array()->size(); ++f) {
      const json::Value& file = (*files->as_array())[f];
      // The file index counts from 0, so the second file of a version "abc" has the seed
      // "modrinth-abc-1". Including it keeps two files of one version apart even when their sizes
      // are equal.
      jobs.push_back(FileJob{v,
                             f,
                             fmt::format("modrinth-{}-{}", text_of(out.versions[v].find("id")), f),
                             number_of(file.find("size")),
                             {},
                             {}});
    }
  }
  // Hashing every byte of every file is the slow part of the build, so it is shared out. Each call
  // writes only to its own job and jobs is not resized meanwhile, so no lock is needed; the JSON
  // records and the maps are left for the serial loop below.
  parallel_for(jobs.size(), [&](std::size_t i) {
    auto digests = mirror_digests(jobs[i].seed, jobs[i].size, {HashAlgo::sha1, HashAlgo::sha512});
    // The digests come back in the order the algorithms were passed, sha1 first.
    jobs[i].sha1 = std::move(digests[0]);
    jobs[i].sha512 = std::move(digests[1]);
  });
  for (const FileJob& job : jobs) {
    // The lookup needs no null check: a job exists only where the files list was found above.
    json::Value& file = (*out.versions[job.version].find("files")->as_array())[job.file];
    const std::string name = text_of(file.find("filename"));
    // The size in the address must be the one the digests were computed with, since the mirror
    // derives the content from seed and size together. The name does not affect the bytes; it is
    // encoded because file names may hold spaces or other characters not allowed in a path.
    file["url"] =
        json::Value(fmt::format("{}/mirror/{}/{}/{}", base_url, job.seed, job.size, encode_path_segment(name)));
    // The captured hashes are replaced as a whole, because they belong to the genuine file and a
    // download from the mirror would not match them.
    file["hashes"] = json::Value(json::Object{{"sha1", json::Value(job.sha1)}, {"sha512", json::Value(job.sha512)}});
    // emplace keeps the first entry for a digest. Files of size 0 all share the digest of empty
    // content, for example, and it then leads to the first of their versions in the sorted list,
    // the newest.
    out.by_sha1.emplace(job.sha1, job.version);
    out.by_sha512.emplace(job.sha512, job.version);
  }
  // The pack project keeps its own archive's address.
  out.projects.push_back(fake_modrinth_pack_project());
  for (json::Value& version : fake_modrinth_pack_versions(base_url)) out.versions.push_back(std::move(version));
  // So does the made mod, whose jar is a real one.
  out.projects.push_back(fake_modrinth_mod_project());
  out.versions.push_back(fake_modrinth_mod_version(base_url));
  // The mod's version was pushed last, so its position is the size less one; another push_back in
  // between would make both entries point at the wrong version.
  out.by_sha1.emplace(fake_mod_jar().sha1, out.versions.size() - 1);
  out.by_sha512.emplace(fake_mod_jar().sha512, out.versions.size() - 1);

  // A separate string, so that a missing or broken members file does not fail the catalogue:
  // authors are then empty and the member lists are empty arrays.
  std::string error;
  auto members = read_capture(folder / "members.json", error);
  if (members && members->as_object())
    for (auto& [project, list] : *members->as_object()) out.members.emplace(project, list);

  json::Array categories;
  // Keyed by word and project type together: a word used by two mods gives one row, while a word
  // used by a mod and a modpack gives two.
  std::set<std::pair<std::string, std::string>> listed;
  for (const json::Value& project : out.projects) {
    const std::string type = text_of(project.find("project_type"));
    for (const char* key : {"categories", "additional_categories"})
      for (const std::string& name : texts_of(project.find(key)))
        if (listed.emplace(name, type).second)
          categories.emplace_back(json::Object{{"icon", json::Value("<svg viewBox=\"0 0 24 24\"></svg>")},
                                               {"name", json::Value(name)},
                                               {"project_type", json::Value(type)},
                                               {"header", json::Value("categories")}});
  }
  categories.emplace_back(json::Object{{"icon", json::Value("<svg></svg>")},
                                       {"name", json::Value("16x")},
                                       {"project_type", json::Value("resourcepack")},
                                       {"header", json::Value("resolutions")}});
  categories.emplace_back(json::Object{{"icon", json::Value("<svg></svg>")},
                                       {"name", json::Value("low")},
                                       {"project_type", json::Value("shader")},
                                       {"header", json::Value("performance impact")}});
  out.categories = json::Value(std::move(categories));
}

// A project as a search hit.
json::Value hit_of(const Catalogue& catalogue, const json::Value& project) {
  const std::string id = text_of(project.find("id"));
  json::Array categories;
  for (const std::string& word : texts_of(project.find("categories"))) categories.emplace_back(word);
  // Loaders join only categories; display_categories below keeps the project's own words. A mod in
  // "utility" for "fabric" thus has categories of both words but displays just "utility".
  for (const std::string& word : texts_of(project.find("loaders"))) categories.emplace_back(word);
  json::Array gallery;
  // The project holds gallery images as objects, a hit only their addresses, so each is reduced to
  // its url.
  if (const json::Value* images = project.find("gallery"); images && images->as_array())
    for (const json::Value& image : *images->as_array()) gallery.emplace_back(text_of(image.find("url")));
  const json::Value* versions = project.find("versions");
  const json::Value* license = project.find("license");
  return json::Value(json::Object{
      {"project_id", json::Value(id)},
      {"project_type", *project.find("project_type")},
      {"slug", *project.find("slug")},
      {"author", json::Value(catalogue.author(id))},
      {"title", *project.find("title")},
      {"description", *project.find("description")},
      {"categories", json::Value(std::move(categories))},
      {"display_categories", project.find("categories") ? *project.find("categories") : json::Value::array()},
      {"versions", project.find("game_versions") ? *project.find("game_versions") : json::Value::array()},
      {"downloads", json::Value(number_of(project.find("downloads")))},
      {"follows", json::Value(number_of(project.find("followers")))},
      {"icon_url", project.find("icon_url") ? *project.find("icon_url") : json::Value()},
      {"date_created", project.find("published") ? *project.find("published") : json::Value()},
      {"date_modified", project.find("updated") ? *project.find("updated") : json::Value()},
      {"latest_version", versions && versions->as_array() && !versions->as_array()->empty()
                             ? versions->as_array()->back()
                             : json::Value()},
      {"license", license && license->find("id") ? *license->find("id") : json::Value()},
      {"client_side", project.find("client_side") ? *project.find("client_side") : json::Value()},
      {"server_side", project.find("server_side") ? *project.find("server_side") : json::Value()},
      {"gallery", json::Value(std::move(gallery))},
      {"featured_gallery", json::Value()},
      {"color", project.find("color") ? *project.find("color") : json::Value()},
  });
}

void answer_json(httplib::Response& response, const json::Value& value) {
  response.set_content(json::write_compact(value), "application/json");
}

// Sets the status and writes the body but cannot end the handler, so callers must return right
// after it, often with "return answer_error(...)".
void answer_error(httplib::Response& response, int status, std::string_view error, std::string_view description) {
  response.status = status;
  answer_json(response, json::Object{{"error", json::Value(error)}, {"description", json::Value(description)}});
}

// A query parameter holding a JSON array of texts; none when absent, an error text when malformed.
std::optional<std::vector<std::string>> text_list(const httplib::Request& request, const char* name,
                                                  std::string& error) {
  // None with error untouched means the parameter is absent; none with error set means it is
  // malformed. Callers have to look at error to tell them apart.
  if (!request.has_param(name)) return std::nullopt;
  auto value = json::parse(request.get_param_value(name));
  if (!value || !value->as_array()) {
    error = fmt::format("Invalid {}: expected a JSON array of strings", name);
    return std::nullopt;
  }
  // An empty array gives an empty list, not none: as a version filter it lets no version through,
  // while an absent parameter lets all of them through.
  std::vector<std::string> out;
  for (const json::Value& element : *value->as_array()) {
    if (!element.as_str()) {
      error = fmt::format("Invalid {}: expected a JSON array of strings", name);
      return std::nullopt;
    }
    out.emplace_back(*element.as_str());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::find(list, word) != list.end();
}

// Whether the project passes every facet group (an AND of ORs of "key:value").
std::optional<bool> passes(const json::Value& project, const json::Value& facets, std::string& error) {
  // None is returned with error set when the facets themselves are malformed, which is different
  // from false, a project that does not fit.
  if (!facets.as_array()) {
    error = "Invalid facets: expected an array of arrays";
    return std::nullopt;
  }
  // Loaders and additional categories are searched under the same key as categories, so
  // "categories:fabric" finds a project that lists fabric only as a loader.
  std::vector<std::string> words = texts_of(project.find("categories"));
  for (const char* key : {"additional_categories", "loaders"})
    for (std::string& word : texts_of(project.find(key))) words.push_back(std::move(word));
  const std::vector<std::string> versions = texts_of(project.find("game_versions"));
  const std::string type = text_of(project.find("project_type"));
  for (const json::Value& group : *facets.as_array()) {
    if (!group.as_array()) {
      error = "Invalid facets: expected an array of arrays";
      return std::nullopt;
    }
    // Starts false, so an empty group rejects the project, while an empty outer array has no group
    // to fail and passes everything. With
    // [["categories:fabric","categories:forge"],["versions:1.19.2"]] a project needs one of the
    // two loaders and also that game version.
    bool any = false;
    for (const json::Value& facet : *group.as_array()) {
      const std::string text = text_of(&facet);
      // A facet that is not text reads as empty here, has no colon and is refused. Only the first
      // colon splits, so the value may contain more of them.
      const auto colon = text.find(':');
      if (colon == std::string::npos) {
        error = fmt::format("Invalid facet: {}", text);
        return std::nullopt;
      }
      const std::string key = text.substr(0, colon), value = text.substr(colon + 1);
      if (key == "project_type")
        any = any || type == value;
      else if (key == "versions")
        any = any || contains(versions, value);
      else if (key == "categories")
        any = any || contains(words, value);
      else {
        // An unknown key is an error even when an earlier facet of the group has already matched.
        error = fmt::format("Invalid facet: {}", text);
        return std::nullopt;
      }
    }
    if (!any) return false;
  }
  return true;
}

// Every word of the query must occur somewhere in the title, slug, description or author, as part
// of a word and in any order: "api fab" finds "Fabric API". An empty query matches every project.
bool matches_text(const Catalogue& catalogue, const json::Value& project, std::string_view query) {
  const std::string haystack =
      lower(fmt::format("{} {} {} {}", text_of(project.find("title")), text_of(project.find("slug")),
                        text_of(project.find("description")), catalogue.author(text_of(project.find("id")))));
  std::string word;
  // Runs one step past the end, where the end acts as a space and the last word is checked like
  // the others. For "fabric api", i reaches 10 and checks "api". Repeated spaces leave word empty
  // and are skipped.
  for (std::size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != ' ') {
      word.push_back(query[i]);
      continue;
    }
    if (!word.empty() && haystack.find(lower(word)) == std::string::npos) return false;
    word.clear();
  }
  return true;
}

// An absent parameter gives the fallback, a malformed one none, so the caller can answer 400 for
// the second only.
std::optional<std::uint64_t> number_param(const httplib::Request& request, const char* name, std::uint64_t fallback) {
  if (!request.has_param(name)) return fallback;
  const std::string text = request.get_param_value(name);
  // The digit check also refuses a sign, since stoull would accept "-1" and wrap it to a huge
  // number. At most 18 digits stay below 10^18, well within 64 bits, so stoull below cannot throw.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) || text.size() > 18)
    return std::nullopt;
  return std::stoull(text);
}

// Checks the parameters first, then filters all projects, sorts the matches and cuts out the page,
// so total_hits counts every match and not just those returned.
void search(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const auto offset = number_param(request, "offset", 0);
  const auto limit = number_param(request, "limit", 10);
  if (!offset || !limit || *limit > kMaxLimit)
    return answer_error(response, 400, "invalid_input", "offset and limit must be numbers, limit at most 100");
  const std::string index = request.has_param("index") ? request.get_param_value("index") : "relevance";
  // There is no relevance score here: relevance, also the default, orders by downloads. The index
  // names of the API are mapped to the field names of the project records, and an empty key marks
  // an unknown index.
  const std::string_view sort_key = index == "relevance" || index == "downloads" ? "downloads"
                                    : index == "follows"                         ? "followers"
                                    : index == "newest"                          ? "published"
                                    : index == "updated"                         ? "updated"
                                                                                 : "";
  if (sort_key.empty()) return answer_error(response, 400, "invalid_input", fmt::format("Invalid index: {}", index));
  // Without the parameter the empty array remains, which passes every project.
  json::Value facets = json::Value::array();
  if (request.has_param("facets")) {
    auto parsed = json::parse(request.get_param_value("facets"));
    if (!parsed) return answer_error(response, 400, "invalid_input", "Invalid facets: not JSON");
    facets = std::move(*parsed);
  }
  std::vector<const json::Value*> found;
  for (const json::Value& project : catalogue.projects) {
    // Skipped before the filters, so the made project does not count in total_hits either. An
    // absent query reads as empty text and so hides it as well.
    if (text_of(project.find("id")) == kMadeProject && lower(request.get_param_value("query")) != kMadeQuery) continue;
    if (kStackProjects.contains(text_of(project.find("id")))) continue;
    std::string error;
    const auto pass = passes(project, facets, error);
    // A facet error lies in the request, not in this project, so it ends the whole search.
    if (!pass) return answer_error(response, 400, "invalid_input", error);
    if (*pass && matches_text(catalogue, project, request.get_param_value("query"))) found.push_back(&project);
  }
  // Counts must be compared as numbers, because as text "9" would sort above "10"; the two date
  // fields sort correctly as text.
  const bool numeric = sort_key == "downloads" || sort_key == "followers";
  // Highest or latest first; ties keep the catalogue's order, so pages of one search do not
  // overlap or leave gaps.
  std::ranges::stable_sort(found, [&](const json::Value* a, const json::Value* b) {
    if (numeric) return number_of(a->find(sort_key)) > number_of(b->find(sort_key));
    return text_of(a->find(sort_key)) > text_of(b->find(sort_key));
  });
  json::Array hits;
  // With 25 matches, an offset of 20 and a limit of 10 give five hits; an offset past the end or a
  // limit of 0 gives an empty list, not an error.
  for (std::size_t i = *offset; i < found.size() && hits.size() < *limit; ++i)
    hits.push_back(hit_of(catalogue, *found[i]));
  answer_json(response, json::Object{{"hits", json::Value(std::move(hits))},
                                     {"offset", json::Value(*offset)},
                                     {"limit", json::Value(*limit)},
                                     {"total_hits", json::Value(static_cast<std::uint64_t>(found.size()))}});
}

// The project that the route's first match names (by id or slug); a 404 answer when there is none.
const json::Value* named_project(const Catalogue& catalogue, const httplib::Request& request,
                                 httplib::Response& response) {
  // When this returns null the 404 is already written, so the caller must return without touching
  // the response.
  const json::Value* project = catalogue.project(request.matches[1].str());
  if (!project) answer_error(response, 404, "not_found", "the requested project was not found");
  return project;
}

void project(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  if (const json::Value* found = named_project(catalogue, request, response)) answer_json(response, *found);
}

void project_members(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const json::Value* found = named_project(catalogue, request, response);
  if (!found) return;
  // Members are keyed by id, while the route may name a slug, so the id is taken from the record
  // found. A known project without members answers an empty array instead of a 404.
  const auto members = catalogue.members.find(text_of(found->find("id")));
  answer_json(response, members != catalogue.members.end() ? members->second : json::Value::array());
}

void version(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const json::Value* found = catalogue.version(request.matches[1].str());
  if (!found) return answer_error(response, 404, "not_found", "the requested version was not found");
  answer_json(response, *found);
}

void project_versions(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  const std::string key = request.matches[1].str();
  const json::Value* project = catalogue.project(key);
  // Some versions may belong to a project that has no record of its own; the route's text is then
  // taken as the project id, and a slug cannot be resolved.
  const std::string project_id = project ? text_of(project->find("id")) : key;
  std::string error;
  const auto loaders = text_list(request, "loaders", error);
  const auto game_versions = text_list(request, "game_versions", error);
  // An absent filter leaves error empty, so only a malformed one is refused here.
  if (!error.empty()) return answer_error(response, 400, "invalid_input", error);
  // Only the exact text "false" drops the changelogs; an absent parameter keeps them.
  const bool changelogs = request.get_param_value("include_changelog") != "false";
  json::Array list;
  bool known = project != nullptr;
  for (const json::Value& version : catalogue.versions) {
    if (text_of(version.find("project_id")) != project_id) continue;
    // Set before the filters run, so a known project whose versions are all filtered out answers
    // an empty list, and only an unknown one a 404.
    known = true;
    // One shared word is enough within a filter, and both filters must hold: loaders ["fabric"]
    // with game versions ["1.19.2","1.20.1"] lets through a version for fabric and quilt on
    // 1.19.2.
    const auto overlaps = [&](const std::optional<std::vector<std::string>>& wanted, const char* field) {
      if (!wanted) return true;
      return std::ranges::any_of(texts_of(version.find(field)),
                                 [&](const std::string& w) { return contains(*wanted, w); });
    };
    if (!overlaps(loaders, "loaders") || !overlaps(game_versions, "game_versions")) continue;
    // Copied because the catalogue is shared by all requests and must keep its changelog; the
    // copy's is set to null, so the field itself remains.
    json::Value copy = version;
    if (!changelogs) copy["changelog"] = json::Value();
    list.push_back(std::move(copy));
  }
  if (!known) return answer_error(response, 404, "not_found", "the requested project was not found");
  answer_json(response, json::Value(std::move(list)));
}

void versions_by_hashes(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  auto body = json::parse(request.body);
  const json::Value* hashes = body ? body->find("hashes") : nullptr;
  const std::string algorithm = body ? text_of(body->find("algorithm")) : std::string();
  if (!hashes || !hashes->as_array() || (algorithm != "sha1" && algorithm != "sha512"))
    return answer_error(response, 400, "invalid_input", "expected hashes and an algorithm of sha1 or sha512");
  const auto& index = algorithm == "sha1" ? catalogue.by_sha1 : catalogue.by_sha512;
  // The answer maps each found hash to its full version. Unknown hashes are left out, a repeated
  // hash gives one entry, and two files of one version give two entries with the same version.
  json::Object found;
  for (const json::Value& hash : *hashes->as_array()) {
    const auto at = index.find(text_of(&hash));
    if (at != index.end()) found.insert_or_assign(at->first, catalogue.versions[at->second]);
  }
  answer_json(response, json::Value(std::move(found)));
}

void projects_by_ids(const Catalogue& catalogue, const httplib::Request& request, httplib::Response& response) {
  std::string error;
  const auto ids = text_list(request, "ids", error);
  // Both an absent and a malformed parameter end here; an empty error tells that ids was absent.
  if (!ids) return answer_error(response, 400, "invalid_input", error.empty() ? "ids is required" : error);
  json::Array list;
  // Holds record addresses, so a project asked for by id and again by slug is listed once. Unknown
  // ids are skipped, and the order is that of the request.
  std::set<const json::Value*> listed;
  for (const std::string& id : *ids)
    if (const json::Value* project = catalogue.project(id); project && listed.insert(project).second)
      list.push_back(*project);
  answer_json(response, json::Value(std::move(list)));
}

void categories(const Catalogue& catalogue, const httplib::Request&, httplib::Response& response) {
  answer_json(response, catalogue.categories);
}

using Route = void (*)(const Catalogue&, const httplib::Request&, httplib::Response&);

void setup_modrinth(FakeContext& context) {
  // Each route's handler holds a copy of this pointer, so the catalogue outlives this function and
  // is built once for all routes.
  auto data = std::make_shared<LazyData<Catalogue, load>>(context.base_url, context.fixtures / "modrinth");
  const std::string prefix = route_prefix(context.endpoints.modrinth_api);
  const auto serve = [data](Route route) {
    return [data, route](const httplib::Request& request, httplib::Response& response) {
      const Catalogue& catalogue = data->get();
      // Checked on every request, so no handler ever works on a half-built catalogue and the
      // reason for the failure reaches the test in the response.
      if (!catalogue.error.empty()) return answer_error(response, 500, "fake_data", catalogue.error);
      route(catalogue, request, response);
    };
  };
  // The paths are regular expressions that must match the whole path, and "[^/]+" stops at a
  // slash, so "/project/x/members" cannot fall to the plain project route and the order of these
  // lines does not matter.
  context.server.Get(prefix + "/search", serve(search));
  context.server.Get(prefix + "/project/([^/]+)", serve(project));
  context.server.Get(prefix + "/project/([^/]+)/members", serve(project_members));
  context.server.Get(prefix + "/project/([^/]+)/version", serve(project_versions));
  context.server.Get(prefix + "/version/([^/]+)", serve(version));
  context.server.Get(prefix + "/projects", serve(projects_by_ids));
  context.server.Post(prefix + "/version_files", serve(versions_by_hashes));
  context.server.Get(prefix + "/tag/category", serve(categories));
}

}  // namespace

KAVRO_FAKE_SERVICE(modrinth, setup_modrinth);

}  // namespace kavro::fakes
