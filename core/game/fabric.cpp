/*
 * Asks the metadata service that fits a game version for its loader versions, and fetches and
 * keeps loader profiles. fabric_service picks the label and base address that both requests use. A
 * list answer is decoded, unwrapped and refused when empty. A profile is taken from disk when it
 * parses there, else fetched, checked against the game version and written. Apart from those files
 * the code keeps no state.
 */
#include "core/game/fabric.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/files.hpp"
#include "core/base/legacy.hpp"
#include "core/base/url.hpp"
#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The debug form of an optional text: None, or Some("...") with quotes, backslashes and control
// characters escaped.
std::string debug_form(const std::optional<std::string>& text) {
  // The wrapper keeps a missing value apart from a text that reads the same: no value gives None,
  // the text None gives Some("None").
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char c : *text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += "\")";
  return out;
}

}  // namespace

FabricService fabric_service(const Endpoints& endpoints, std::string_view game_version) {
  if (is_legacy_minecraft(game_version)) return FabricService{"Legacy Fabric", endpoints.legacy_fabric_meta};
  return FabricService{"Fabric", endpoints.fabric_meta};
}

std::string fabric_profile_id(std::string_view loader_version, std::string_view game_version) {
  return fmt::format("fabric-loader-{}-{}", loader_version, game_version);
}

Result<std::vector<LoaderVersion>, json::Error> decode_loader_list(std::string_view bytes) {
  auto entries = json::read<std::vector<LoaderEntry>>(bytes);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<LoaderVersion> versions;
  versions.reserve(entries->size());
  for (LoaderEntry& entry : *entries) versions.push_back(std::move(entry.loader));
  return versions;
}

Result<std::vector<LoaderVersion>> fabric_loader_versions(const CoreContext& context, std::string_view game_version) {
  const FabricService service = fabric_service(context.endpoints, game_version);
  const std::string url = build_url(service.base, {"versions", "loader", game_version});
  const std::string body =
      TRY(request_json_body(*context.http, HttpMethod::get, url, {}, std::nullopt, service.label, kMaxMetadataBytes));
  auto versions = decode_loader_list(body);
  if (!versions) return fail(json::core_error(url, versions.error()));
  // An empty list is an error here, so a caller that goes on to preferred_loader has a version to
  // pick.
  if (versions->empty())
    return fail(CoreError::unsupported(fmt::format("Fabric does not support Minecraft {} yet", game_version)));
  return std::move(*versions);
}

std::string preferred_loader(const std::vector<LoaderVersion>& versions) {
  // Guards front(), which is undefined on an empty vector; the caller gets an empty text instead.
  if (versions.empty()) return {};
  const auto stable = std::find_if(versions.begin(), versions.end(), [](const LoaderVersion& v) { return v.stable; });
  return (stable != versions.end() ? *stable : versions.front()).version;
}

Result<void> check_profile_base(const VersionJson& profile, std::string_view game_version) {
  // A profile without inherits_from is refused as well, and the message then shows None.
  if (profile.inherits_from && *profile.inherits_from == game_version) return {};
  return fail(CoreError::invalid(
      fmt::format("Fabric profile for {} inherits from {}", game_version, debug_form(profile.inherits_from))));
}

Result<VersionJson> install_fabric_profile(const CoreContext& context, std::string_view game_version,
                                           std::string_view loader_version) {
  // The id becomes a folder and file name: version_json_path refuses one that is not a single safe name.
  const std::string id = fabric_profile_id(loader_version, game_version);
  const fs::path path = TRY(version_json_path(context.home, id));
  std::error_code error;
  // A stored file that does not parse is no error: the code goes on to the request, and
  // write_atomic puts the new answer at the same path.
  if (fs::exists(path, error))
    if (auto stored = parse_version_json(path)) return std::move(*stored);

  const FabricService service = fabric_service(context.endpoints, game_version);
  const std::string url =
      build_url(service.base, {"versions", "loader", game_version, loader_version, "profile", "json"});
  auto body =
      request_json_body(*context.http, HttpMethod::get, url, {}, std::nullopt, service.label, kMaxMetadataBytes);
  // The error is looked at before it is passed on, which TRY would not allow: 400 and 404 become
  // unsupported, and other failures go out unchanged.
  if (!body) {
    const CoreError& failure = body.error();
    if (failure.kind == ErrorKind::http && (failure.http_status() == 400 || failure.http_status() == 404))
      return fail(CoreError::unsupported(
          fmt::format("{} loader {} is not available for Minecraft {}", service.label, loader_version, game_version)));
    return fail(std::move(body.error()));
  }
  auto profile = decode_version_json(*body);
  if (!profile) return fail(json::core_error(url, profile.error()));
  // Decoding and this check come before the write, because a later call returns a stored profile
  // that parses without asking the service again.
  TRY(check_profile_base(*profile, game_version));
  TRY(write_atomic(path, *body));
  return std::move(*profile);
}

std::string loader_versions_json(const std::vector<LoaderVersion>& versions) { return json::write_compact(versions); }

}  // namespace kavro
