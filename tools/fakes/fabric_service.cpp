// The Fabric and Legacy Fabric metadata services (version 2 of their API) and their Maven repositories.
//
// From the real documents under <fixtures>/fabric:
// - loader list of a game version: the real capture for 1.19.2; for the other game versions of the game list
//   and for the releases with a version file under <fixtures>/mojang (legacy service: any version before 1.14) one
//   entry per loader of the real loader list, in its order, shaped like the 1.19.2 capture; [] for a game version the
//   service does not know;
// - loader profile: the real 0.16.10 / 1.21.4 profile with the game and loader versions put in, for any known game
//   version and loader; 400 otherwise;
// - every Maven address points at this server, whose files are deterministic jars (of the documented size when
//   the profile states one), and a profile's sha1 and size match them (its md5, sha256 and sha512 are dropped).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/base/legacy.hpp"
#include "core/game/libraries.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/serve_generated.hpp"

namespace kavro::fakes {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTemplateGame = "1.21.4";
constexpr std::string_view kTemplateLoader = "0.16.10";

std::optional<json::Value> read_fixture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string text_of(const json::Value* value) {
  const auto text = value ? value->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

// Every "url" naming the real Maven repository points at the fake one instead.
void rewrite_maven(json::Value& value, const std::string& maven) {
  if (json::Object* object = value.as_object()) {
    for (auto& [key, member] : *object) {
      if (key == "url" && member.as_str() && member.as_str()->starts_with("https://")) member = json::Value(maven);
      rewrite_maven(member, maven);
    }
  } else if (json::Array* array = value.as_array()) {
    for (json::Value& element : *array) rewrite_maven(element, maven);
  }
}

struct FabricData {
  std::optional<json::Value> loaders;                     // the real list of every loader
  std::optional<json::Value> games;                       // the real game version list
  std::optional<json::Value> capture;                     // the real loader list of 1.19.2
  std::optional<json::Value> profile;                     // the real 0.16.10 / 1.21.4 profile
  std::map<std::string, std::uint64_t> documented_sizes;  // Maven path -> size stated by the profile
  std::vector<std::string> mojang_games;                  // versions the Mojang fake serves a version file for
};

struct Service {
  bool legacy = false;
  std::string maven_base;    // "http://127.0.0.1:PORT/fabric/maven/"
  std::string maven_prefix;  // "/fabric/maven/"
  std::shared_ptr<FabricData> data;

  bool knows_game(std::string_view game) const {
    if (legacy) return is_legacy_minecraft(game);
    if (is_legacy_minecraft(game)) return false;
    // The captured game list ends at 1.20.1; a newer release the Mojang fake serves is known too.
    if (std::find(data->mojang_games.begin(), data->mojang_games.end(), game) != data->mojang_games.end()) return true;
    if (!data->games || !data->games->as_array()) return false;
    for (const json::Value& entry : *data->games->as_array())
      if (text_of(entry.find("version")) == game) return true;
    return false;
  }
  bool knows_loader(std::string_view loader) const {
    if (!data->loaders || !data->loaders->as_array()) return false;
    for (const json::Value& entry : *data->loaders->as_array())
      if (text_of(entry.find("version")) == loader) return true;
    return false;
  }
  std::string intermediary(std::string_view game) const {
    return fmt::format("{}:intermediary:{}", legacy ? "net.legacyfabric" : "net.fabricmc", game);
  }

  // The jar at a Maven path: the size the profile states for it, else a size of its own.
  GeneratedFile jar(const std::string& path) const {
    auto documented = data->documented_sizes.find(path);
    const std::uint64_t size =
        documented != data->documented_sizes.end() ? documented->second : 24576 + mirror_key(path, 0) % 8192;
    return GeneratedFile::jar(fmt::format("fabric:{}", path), size, "kavro/payload.bin");
  }

  json::Value loader_list(std::string_view game) const {
    json::Array list;
    if (!knows_game(game)) return json::Value(std::move(list));
    if (!legacy && game == "1.19.2" && data->capture) {
      json::Value capture = *data->capture;
      rewrite_maven(capture, maven_base);
      return capture;
    }
    json::Value launcher_meta;
    if (data->capture && data->capture->as_array() && !data->capture->as_array()->empty())
      if (const json::Value* meta = data->capture->as_array()->front().find("launcherMeta")) launcher_meta = *meta;
    rewrite_maven(launcher_meta, maven_base);
    if (data->loaders && data->loaders->as_array())
      for (const json::Value& loader : *data->loaders->as_array())
        list.emplace_back(json::Object{{"loader", loader},
                                       {"intermediary", json::Object{{"maven", json::Value(intermediary(game))},
                                                                     {"version", json::Value(game)},
                                                                     {"stable", true}}},
                                       {"launcherMeta", launcher_meta}});
    return json::Value(std::move(list));
  }

  std::optional<std::string> profile(std::string_view game, std::string_view loader) const {
    if (!data->profile || !knows_game(game) || !knows_loader(loader)) return std::nullopt;
    json::Value profile = *data->profile;
    profile["id"] = json::Value(fmt::format("fabric-loader-{}-{}", loader, game));
    profile["inheritsFrom"] = json::Value(game);
    if (json::Value* libraries = profile.find("libraries"); libraries && libraries->as_array()) {
      for (json::Value& library : *libraries->as_array()) {
        json::Object* fields = library.as_object();
        if (!fields) continue;
        std::string name = text_of(library.find("name"));
        if (name == fmt::format("net.fabricmc:intermediary:{}", kTemplateGame)) name = intermediary(game);
        if (name == fmt::format("net.fabricmc:fabric-loader:{}", kTemplateLoader))
          name = fmt::format("net.fabricmc:fabric-loader:{}", loader);
        library["name"] = json::Value(name);
        library["url"] = json::Value(maven_base);
        for (const char* key : {"md5", "sha256", "sha512"}) fields->erase(key);
        if (fields->contains("sha1")) {
          const auto path = maven_path(name);
          if (path) library["sha1"] = json::Value(jar(*path).digest());
        }
      }
    }
    return json::write_compact(profile);
  }
};

std::shared_ptr<FabricData> load_data(const fs::path& fixtures) {
  auto data = std::make_shared<FabricData>();
  const fs::path folder = fixtures / "fabric";
  data->loaders = read_fixture(folder / "meta_v2_versions_loader.json");
  data->games = read_fixture(folder / "meta_v2_versions_game.json");
  data->capture = read_fixture(folder / "meta_v2_versions_loader_1.19.2.json");
  data->profile = read_fixture(folder / "fabric-loader-0.16.10-1.21.4_profile.json");
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fixtures / "mojang", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("version_") && name.ends_with(".json") && name != "version_manifest_v2.json")
      data->mojang_games.push_back(name.substr(8, name.size() - 13));
  }
  if (data->profile)
    if (const json::Value* libraries = data->profile->find("libraries"); libraries && libraries->as_array())
      for (const json::Value& library : *libraries->as_array()) {
        const json::Value* size = library.find("size");
        const auto path = maven_path(text_of(library.find("name")));
        if (size && size->as_u64() && path) data->documented_sizes[*path] = *size->as_u64();
      }
  return data;
}

void add_service(FakeContext& context, const std::string& api_prefix, const std::string& maven_prefix, bool legacy,
                 const std::shared_ptr<FabricData>& data) {
  auto service = std::make_shared<Service>(Service{legacy, context.base_url + maven_prefix, maven_prefix, data});
  context.server.Get(
      api_prefix + "/versions/loader/([^/]+)", [service](const httplib::Request& request, httplib::Response& response) {
        response.set_content(json::write_compact(service->loader_list(request.matches[1].str())), "application/json");
      });
  context.server.Get(api_prefix + "/versions/loader/([^/]+)/([^/]+)/profile/json",
                     [service](const httplib::Request& request, httplib::Response& response) {
                       auto profile = service->profile(request.matches[1].str(), request.matches[2].str());
                       if (!profile) {
                         response.status = 400;
                         response.set_content("no profile for this game and loader version", "text/plain");
                         return;
                       }
                       response.set_content(std::move(*profile), "application/json");
                     });
  context.server.Get(maven_prefix + "(.+)", [service](const httplib::Request& request, httplib::Response& response) {
    auto file = std::make_shared<GeneratedFile>(service->jar(request.matches[1].str()));
    response.set_content_provider(static_cast<size_t>(file->size()), "application/java-archive",
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    std::string buffer(std::min<std::size_t>(length, 256 * 1024), '\0');
                                    file->fill(offset, buffer.data(), buffer.size());
                                    return sink.write(buffer.data(), buffer.size());
                                  });
  });
}

void setup_fabric(FakeContext& context) {
  auto data = load_data(context.fixtures);
  add_service(context, route_prefix(context.endpoints.fabric_meta), "/fabric/maven/", false, data);
  add_service(context, route_prefix(context.endpoints.legacy_fabric_meta), "/legacy-fabric/maven/", true, data);
}

}  // namespace

KAVRO_FAKE_SERVICE(fabric, setup_fabric);

}  // namespace kavro::fakes
