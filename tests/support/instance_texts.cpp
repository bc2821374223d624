#include "support/instance_texts.hpp"

namespace kavro::test {

std::string fresh_instance_file(std::string_view id, std::string_view name, std::string_view minecraft,
                                std::int64_t created_at) {
  return "{\n"
         "  \"id\": \"" +
         std::string(id) +
         "\",\n"
         "  \"name\": \"" +
         std::string(name) +
         "\",\n"
         "  \"minecraft\": \"" +
         std::string(minecraft) +
         "\",\n"
         "  \"loader\": \"fabric\",\n"
         "  \"loader_version\": null,\n"
         "  \"created_at\": " +
         std::to_string(created_at) +
         ",\n"
         "  \"last_played\": null,\n"
         "  \"play_time_secs\": 0,\n"
         "  \"memory_mb\": null,\n"
         "  \"gc\": \"zgc_generational\",\n"
         "  \"extra_jvm_args\": [],\n"
         "  \"java_path\": null,\n"
         "  \"preset\": \"competitive\",\n"
         "  \"perf_profiles\": [\n"
         "    \"base\"\n"
         "  ],\n"
         "  \"companion\": true,\n"
         "  \"resolution\": null,\n"
         "  \"pack\": null,\n"
         "  \"state\": {\n"
         "    \"status\": \"new\"\n"
         "  },\n"
         "  \"pending_manual\": [],\n"
         "  \"icon\": null,\n"
         "  \"perf_excluded\": [],\n"
         "  \"account\": null\n"
         "}";
}

json::Value instance_paths_of(const std::filesystem::path& home, std::string_view id) {
  const std::filesystem::path root = home / "instances" / id;
  const std::filesystem::path game = root / "minecraft";
  return json::Value(json::Object{
      {"config", (game / "config").string()},
      {"crash_reports", (game / "crash-reports").string()},
      {"data", home.string()},
      {"game", game.string()},
      {"launch_logs", (root / ".kavro" / "logs").string()},
      {"logs", (game / "logs").string()},
      {"mods", (game / "mods").string()},
      {"resourcepacks", (game / "resourcepacks").string()},
      {"root", root.string()},
      {"saves", (game / "saves").string()},
      {"screenshots", (game / "screenshots").string()},
      {"shaderpacks", (game / "shaderpacks").string()},
  });
}

}  // namespace kavro::test
