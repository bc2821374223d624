// The Mojang services: version manifest, version files, asset index and objects, libraries, client jars and log
// configurations, the Java runtime index, runtime manifests and runtime files.
//
// The documents are the real ones under <fixtures>/mojang, with every address rewritten to this server and every
// file replaced by deterministic bytes of its documented size (jars are valid stored zips), the sizes and SHA-1
// digests in the documents rewritten to match. Stand-ins, where no real document exists:
// - every asset index id serves the objects of the real "1.12" index;
// - every runtime in the index serves the one real runtime manifest (jre-legacy 8u202, linux x64), raw
//   downloads only (its lzma downloads are dropped);
// - manifest entries without a version file here keep their id and digest, and their address answers 404.
// Everything is built on first use and kept for the life of the process.
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/base/hash.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/serve_generated.hpp"

namespace kavro::fakes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMeta = "/mojang/meta";
constexpr std::string_view kManifestPath = "/mojang/meta/mc/game/version_manifest_v2.json";
constexpr std::string_view kRuntimeIndexPath = "/mojang/runtimes/all.json";
constexpr std::string_view kRuntimeManifest = "jre-legacy_1.8.0_202_linux-x64";

struct Served {
  std::string error;                                          // why the data could not be built
  std::map<std::string, std::string, std::less<>> documents;  // path -> JSON text
  std::map<std::string, GeneratedFile, std::less<>> files;    // path -> bytes
};

std::optional<json::Value> read_fixture(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = json::parse(text);
  if (!in.good() && !in.eof()) error = fmt::format("cannot read {}", path.string());
  if (!value) error = fmt::format("{}: {}", path.string(), value.error().text());
  if (!error.empty()) return std::nullopt;
  return std::move(*value);
}

// One file a document names: where its url and sha1 go once the bytes are known.
struct FileJob {
  json::Value* artifact = nullptr;  // the object holding url, sha1 (and size)
  std::string route;
  std::function<GeneratedFile()> make;  // building a jar reads all its bytes once (for the CRC): done in parallel
  GeneratedFile file;
  std::string digest;
};

std::string text_of(const json::Value* value) {
  const auto text = value ? value->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

std::uint64_t size_of(const json::Value& artifact) {
  const json::Value* size = artifact.find("size");
  return size && size->as_u64() ? *size->as_u64() : 0;
}

std::string base_name(std::string_view url) {
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// Natives archives hold a shared library to unpack; other jars a plain payload.
GeneratedFile library_jar(const std::string& path, std::uint64_t size) {
  const std::string name = base_name(path);
  const bool natives = name.find("natives") != std::string::npos;
  const std::string entry = natives ? fmt::format("lib{}.so", name.substr(0, name.rfind('.'))) : "kavro/payload.bin";
  return GeneratedFile::jar(fmt::format("library:{}", path), size, entry);
}

void compute_digests(std::vector<FileJob>& jobs) {
  parallel_for(jobs.size(), [&](std::size_t i) {
    if (!jobs[i].make) return;
    jobs[i].file = jobs[i].make();
    jobs[i].digest = jobs[i].file.digest();
  });
}

class MojangData {
 public:
  MojangData(std::string base, fs::path fixtures) : base_(std::move(base)), fixtures_(std::move(fixtures)) {}

  const Served& versions() {
    std::call_once(versions_once_, [this] { build_versions(); });
    return versions_;
  }
  const Served& runtimes() {
    std::call_once(runtimes_once_, [this] { build_runtimes(); });
    return runtimes_;
  }

 private:
  std::string url(std::string_view path) const { return base_ + std::string(path); }

  // The objects of the real 1.12 index with new bytes (one file per distinct hash); answers the index text.
  std::string build_asset_index(Served& out) {
    auto index = read_fixture(fixtures_ / "mojang" / "asset_index_1.12.json", out.error);
    if (!index) return {};
    json::Object* objects = index->find("objects") ? index->find("objects")->as_object() : nullptr;
    if (!objects) {
      out.error = "asset index without objects";
      return {};
    }
    std::map<std::string, std::size_t> by_hash;
    std::vector<FileJob> jobs;
    for (auto& [name, object] : *objects) {
      const std::string hash = text_of(object.find("hash"));
      if (by_hash.contains(hash)) continue;
      by_hash.emplace(hash, jobs.size());
      jobs.push_back(FileJob{
          nullptr,
          {},
          [seed = fmt::format("asset:{}", hash), size = size_of(object)] { return GeneratedFile::raw(seed, size); },
          {},
          {}});
    }
    compute_digests(jobs);
    for (auto& [name, object] : *objects) {
      FileJob& job = jobs[by_hash.at(text_of(object.find("hash")))];
      object["hash"] = json::Value(job.digest);
    }
    for (FileJob& job : jobs)
      out.files.emplace(fmt::format("/mojang/assets/{}/{}", job.digest.substr(0, 2), job.digest), std::move(job.file));
    return json::write_compact(*index);
  }

  // The files of one version document, rewritten in place once the digests are known.
  void collect_version_files(json::Value& version, const std::string& id, std::vector<FileJob>& jobs,
                             std::map<std::string, std::size_t>& by_route) {
    auto add = [&](json::Value& artifact, std::string route, std::function<GeneratedFile()> make) {
      if (!artifact.is_object()) return;
      if (by_route.contains(route)) {
        jobs.push_back(FileJob{&artifact, route, nullptr, {}, {}});  // shares the first job's bytes
        return;
      }
      by_route.emplace(route, jobs.size());
      jobs.push_back(FileJob{&artifact, std::move(route), std::move(make), {}, {}});
    };
    if (json::Value* downloads = version.find("downloads"); downloads && downloads->as_object()) {
      for (auto& [key, artifact] : *downloads->as_object()) {
        const std::string name = base_name(text_of(artifact.find("url")));
        const std::string seed = fmt::format("{}:{}", id, key);
        const std::uint64_t size = size_of(artifact);
        add(artifact, fmt::format("/mojang/data/{}/{}/{}", id, key, name), [seed, size, jar = name.ends_with(".jar")] {
          return jar ? GeneratedFile::jar(seed, size, "net/minecraft/client/main/Main.class")
                     : GeneratedFile::raw(seed, size);
        });
      }
    }
    if (json::Value* libraries = version.find("libraries"); libraries && libraries->as_array()) {
      for (json::Value& library : *libraries->as_array()) {
        json::Value* downloads = library.find("downloads");
        if (!downloads) continue;
        if (json::Value* artifact = downloads->find("artifact")) {
          const std::string path = text_of(artifact->find("path"));
          add(*artifact, fmt::format("/mojang/libraries/{}", path),
              [path, size = size_of(*artifact)] { return library_jar(path, size); });
        }
        if (json::Value* classifiers = downloads->find("classifiers"); classifiers && classifiers->as_object()) {
          for (auto& [name, artifact] : *classifiers->as_object()) {
            const std::string path = text_of(artifact.find("path"));
            add(artifact, fmt::format("/mojang/libraries/{}", path),
                [path, size = size_of(artifact)] { return library_jar(path, size); });
          }
        }
      }
    }
    if (json::Value* logging = version.find("logging"))
      if (json::Value* client = logging->find("client"))
        if (json::Value* file = client->find("file")) {
          const std::string name = text_of(file->find("id"));
          add(*file, fmt::format("/mojang/data/{}/logging/{}", id, name),
              [seed = fmt::format("{}:logging", id), size = size_of(*file)] { return GeneratedFile::raw(seed, size); });
        }
  }

  void build_versions() {
    Served& out = versions_;
    const std::string index_text = build_asset_index(out);
    if (!out.error.empty()) return;
    const std::string index_sha1 = sha1_hex(index_text);

    std::vector<std::pair<std::string, json::Value>> documents;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fixtures_ / "mojang", error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("version_") || !name.ends_with(".json") || name == "version_manifest_v2.json") continue;
      auto document = read_fixture(entry.path(), out.error);
      if (!document) return;
      documents.emplace_back(text_of(document->find("id")), std::move(*document));
    }
    std::vector<FileJob> jobs;
    std::map<std::string, std::size_t> by_route;
    for (auto& [id, document] : documents) collect_version_files(document, id, jobs, by_route);
    compute_digests(jobs);
    for (FileJob& job : jobs) {
      (*job.artifact)["url"] = json::Value(url(job.route));
      (*job.artifact)["sha1"] = json::Value(jobs[by_route.at(job.route)].digest);
    }
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (by_route.at(jobs[i].route) == i) out.files.emplace(jobs[i].route, std::move(jobs[i].file));

    std::map<std::string, std::pair<std::string, std::string>> served;  // id -> (address, sha1)
    for (auto& [id, document] : documents) {
      if (json::Value* index = document.find("assetIndex"); index && index->as_object()) {
        const std::string path =
            fmt::format("{}/v1/packages/{}/{}.json", kMeta, index_sha1, text_of(index->find("id")));
        (*index)["url"] = json::Value(url(path));
        (*index)["sha1"] = json::Value(index_sha1);
        (*index)["size"] = json::Value(static_cast<std::uint64_t>(index_text.size()));
        out.documents.emplace(path, index_text);
      }
      std::string text = json::write_pretty(document);
      const std::string sha1 = sha1_hex(text);
      const std::string path = fmt::format("{}/v1/packages/{}/{}.json", kMeta, sha1, id);
      served[id] = {url(path), sha1};
      out.documents.emplace(path, std::move(text));
    }

    auto manifest = read_fixture(fixtures_ / "mojang" / "version_manifest_v2.json", out.error);
    if (!manifest) return;
    if (json::Value* versions = manifest->find("versions"); versions && versions->as_array()) {
      for (json::Value& entry : *versions->as_array()) {
        const std::string id = text_of(entry.find("id"));
        if (auto found = served.find(id); found != served.end()) {
          entry["url"] = json::Value(found->second.first);
          entry["sha1"] = json::Value(found->second.second);
        } else {
          entry["url"] =
              json::Value(url(fmt::format("{}/v1/packages/{}/{}.json", kMeta, text_of(entry.find("sha1")), id)));
        }
      }
    }
    out.documents.emplace(std::string(kManifestPath), json::write_pretty(*manifest));
  }

  void build_runtimes() {
    Served& out = runtimes_;
    auto manifest =
        read_fixture(fixtures_ / "mojang" / "java_runtime_manifest_jre-legacy_1.8.0_202_x64.json", out.error);
    if (!manifest) return;
    json::Value* files = manifest->find("files");
    if (!files || !files->as_object()) {
      out.error = "runtime manifest without files";
      return;
    }
    std::vector<FileJob> jobs;
    for (auto& [path, entry] : *files->as_object()) {
      json::Value* downloads = entry.find("downloads");
      json::Value* raw = downloads ? downloads->find("raw") : nullptr;
      if (!raw) continue;
      const std::string original = text_of(raw->find("sha1"));
      json::Object replacement{{"raw", json::Object{{"size", json::Value(size_of(*raw))}}}};
      *downloads = json::Value(std::move(replacement));
      jobs.push_back(FileJob{downloads->find("raw"),
                             fmt::format("/mojang/runtimes/files/{}/{}", original, base_name(path)),
                             [seed = fmt::format("runtime:{}", original), size = size_of(*downloads->find("raw"))] {
                               return GeneratedFile::raw(seed, size);
                             },
                             {},
                             {}});
    }
    compute_digests(jobs);
    for (FileJob& job : jobs) {
      (*job.artifact)["url"] = json::Value(url(job.route));
      (*job.artifact)["sha1"] = json::Value(job.digest);
      out.files.emplace(job.route, std::move(job.file));
    }
    const std::string manifest_text = json::write_compact(*manifest);
    const std::string manifest_sha1 = sha1_hex(manifest_text);
    const std::string manifest_path =
        fmt::format("/mojang/runtimes/manifests/{}/{}.json", manifest_sha1, kRuntimeManifest);
    out.documents.emplace(manifest_path, manifest_text);

    auto index = read_fixture(fixtures_ / "mojang" / "java_runtime_all.json", out.error);
    if (!index || !index->as_object()) return;
    for (auto& [platform, components] : *index->as_object()) {
      if (!components.as_object()) continue;
      for (auto& [component, entries] : *components.as_object()) {
        if (!entries.as_array()) continue;
        for (json::Value& entry : *entries.as_array())
          if (json::Value* reference = entry.find("manifest"); reference && reference->is_object()) {
            (*reference)["url"] = json::Value(url(manifest_path));
            (*reference)["sha1"] = json::Value(manifest_sha1);
            (*reference)["size"] = json::Value(static_cast<std::uint64_t>(manifest_text.size()));
          }
      }
    }
    out.documents.emplace(std::string(kRuntimeIndexPath), json::write_pretty(*index));
  }

  const std::string base_;
  const fs::path fixtures_;
  std::once_flag versions_once_, runtimes_once_;
  Served versions_, runtimes_;
};

void answer(const Served& served, const httplib::Request& request, httplib::Response& response) {
  if (!served.error.empty()) {
    response.status = 500;
    response.set_content(served.error, "text/plain");
    return;
  }
  if (auto document = served.documents.find(request.path); document != served.documents.end()) {
    response.set_content(document->second, "application/json");
    return;
  }
  if (auto file = served.files.find(request.path); file != served.files.end()) {
    serve_generated(file->second, response);
    return;
  }
  response.status = 404;
  response.set_content("not found", "text/plain");
}

void setup_mojang(FakeContext& context) {
  auto data = std::make_shared<MojangData>(context.base_url, context.fixtures);
  context.server.Get("/mojang/runtimes/.*", [data](const httplib::Request& request, httplib::Response& response) {
    answer(data->runtimes(), request, response);
  });
  context.server.Get("/mojang/(meta|data|libraries|assets)/.*",
                     [data](const httplib::Request& request, httplib::Response& response) {
                       answer(data->versions(), request, response);
                     });
}

}  // namespace

KAVRO_FAKE_SERVICE(mojang, setup_mojang);

}  // namespace kavro::fakes
