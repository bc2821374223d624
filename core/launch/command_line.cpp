/*
 * Builds the command that starts the game with a given Java. build_launch_command gathers paths,
 * session data and options into a placeholder table, then lines up memory options, the version's
 * JVM arguments, the logging argument, extra JVM arguments, the main class and the game arguments,
 * in that order. Templates from the version file are expanded against the table and, where they
 * carry rules, filtered by the rule context. A last pass refuses the command if a placeholder is
 * still there.
 */
#include "core/launch/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/text.hpp"
#include "core/platform/platform.hpp"

namespace kavro {

GameSession offline_session() { return GameSession{"00000000000040008000000000000000", "Player", "0", "0", true}; }

// Expands in one pass from left to right, and inserted values are not scanned again. An unknown
// name stays as written, as does a tail with no closing brace: with a set to 1 and b unknown,
// ${a}/${b} becomes 1/${b}. build_launch_command finds such leftovers by their ${ and fails.
std::string expand_placeholders(std::string_view text, const PlaceholderTable& table) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const auto open = text.find("${");
    if (open == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, open);
    const auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      out += text.substr(open);
      return out;
    }
    const auto name = text.substr(open + 2, close - open - 2);
    if (const auto found = table.find(name); found != table.end())
      out += found->second;
    else
      out += text.substr(open, close - open + 1);
    text.remove_prefix(close + 1);
  }
}

std::vector<std::string> argument_values(const ConditionalArgument& entry) { return entry.value.texts; }

// Plain entries give one argument each; a conditional entry gives as many as it has texts, or none
// when its rules do not allow it. Nothing is split after expansion, so a value with spaces stays
// within one argument.
std::vector<std::string> expand_arguments(const std::vector<Argument>& entries, const RuleContext& context,
                                          const PlaceholderTable& table) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (const auto* text = std::get_if<std::string>(&entry)) {
      out.push_back(expand_placeholders(*text, table));
      continue;
    }
    const auto& conditional = std::get<ConditionalArgument>(entry);
    if (!rules_allow(conditional.rules, context)) continue;
    for (const auto& value : argument_values(conditional)) out.push_back(expand_placeholders(value, table));
  }
  return out;
}

std::vector<std::filesystem::path> classpath_entries(const std::filesystem::path& home, const VersionJson& version,
                                                     const std::vector<ResolvedLibrary>& libraries) {
  std::vector<std::filesystem::path> out;
  // Of equal paths the first keeps its place, as the order of the class path decides which jar a
  // class is loaded from.
  std::set<std::filesystem::path> seen;
  for (const auto& library : libraries) {
    if (library.native) continue;
    if (seen.insert(library.path).second) out.push_back(library.path);
  }
  // A version that inherits from another uses the parent's client jar, which goes last, after the
  // libraries.
  const std::string& jar_id = version.inherits_from ? *version.inherits_from : version.id;
  // Version ids were checked when the version file was stored; the plain join keeps this infallible.
  auto jar = client_jar_path(home, jar_id);
  out.push_back(jar ? *jar : version_dir(home, jar_id) / (jar_id + ".jar"));
  return out;
}

std::vector<std::string> jvm_memory_args(std::uint32_t java_major, std::uint32_t heap_mb, Gc gc) {
  // The initial heap is half the maximum but at least 512 MB: 4096 gives 2048, and 600 gives 512.
  std::vector<std::string> out{fmt::format("-Xmx{}M", heap_mb),
                               fmt::format("-Xms{}M", std::max<std::uint32_t>(heap_mb / 2, 512))};
  // The minimum above can exceed a heap below 512 MB, which the JVM refuses to start with.
  if (heap_mb < 512) out[1] = fmt::format("-Xms{}M", heap_mb);
  // ZGC is chosen from Java 21 on, with a heap of at least 4096 MB and a setting other than G1; a
  // 2048 MB heap gets G1 whatever the setting.
  if (java_major <= 20 || gc == Gc::g1 || heap_mb < 4096) {
    // G1NewSizePercent is an experimental option, so the unlocking option has to stand before it.
    out.insert(out.end(), {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                           "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"});
  } else {
    out.emplace_back("-XX:+UseZGC");
    // Generational mode is asked for on Java 21 and 22; from 23 on it is ZGC's default.
    if (java_major <= 22) out.emplace_back("-XX:+ZGenerational");
  }
  if (java_major >= 21) out.emplace_back("-XX:+UseStringDeduplication");
  return out;
}

namespace {

std::string path_text(const std::filesystem::path& path, const Platform& platform) {
  std::string text = path.string();
  if (platform.os_name == "windows") std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Words at runs of Unicode white space.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// A list of texts as the page reads it: ["a", "b \"c\""].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (const char c : items[i]) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7f) {
        out += fmt::format("\\u{{{:x}}}", byte);
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

Result<LaunchCommand> build_launch_command(const CoreContext& context, const InstanceDir& dir, const Instance& instance,
                                           const VersionJson& version, const std::vector<ResolvedLibrary>& libraries,
                                           const std::filesystem::path& java, std::uint32_t java_major,
                                           const GameSession& session, std::uint32_t heap_mb,
                                           const LaunchOptions& options) {
  const auto& home = context.home;
  const Platform& platform = context.platform;
  const auto game_folder = dir.game();
  const auto natives_folder = dir.natives();
  const auto assets_folder = assets_dir(home);

  std::string classpath;
  for (const auto& entry : classpath_entries(home, version, libraries)) {
    if (!classpath.empty()) classpath += platform.classpath_separator;
    classpath += path_text(entry, platform);
  }

  PlaceholderTable table{
      {"auth_player_name", session.name},
      {"version_name", version.id},
      {"game_directory", path_text(game_folder, platform)},
      {"assets_root", path_text(assets_folder, platform)},
      {"game_assets", path_text(assets_folder, platform)},
      {"assets_index_name", version.asset_index ? version.asset_index->id : version.assets.value_or("legacy")},
      {"auth_uuid", session.uuid},
      {"auth_access_token", session.access_token},
      {"auth_session", session.access_token},
      {"clientid", options.client_id.empty() ? std::string("0") : options.client_id},
      {"auth_xuid", session.xuid},
      {"user_type", "msa"},
      {"user_properties", "{}"},
      {"version_type", version.type.value_or("release")},
      {"natives_directory", path_text(natives_folder, platform)},
      {"launcher_name", std::string(kLauncherName)},
      {"launcher_version", std::string(kLauncherVersion)},
      {"classpath", classpath},
      {"classpath_separator", platform.classpath_separator},
      {"library_directory", path_text(libraries_dir(home), platform)},
  };
  // Without a resolution these names stay out of the table, so an argument that uses them and is
  // not ruled out fails the launch.
  if (instance.resolution) {
    table["resolution_width"] = std::to_string(instance.resolution->width);
    table["resolution_height"] = std::to_string(instance.resolution->height);
  }
  if (options.world) table["quickPlaySingleplayer"] = *options.world;
  if (options.server) table["quickPlayMultiplayer"] = *options.server;

  // When both a world and a server are given, the world wins: the multiplayer feature is then off,
  // though both names are in the table.
  const RuleContext rules =
      rule_context(platform, {{"is_demo_user", session.demo},
                              {"has_custom_resolution", instance.resolution.has_value()},
                              {"is_quick_play_singleplayer", options.world.has_value()},
                              {"is_quick_play_multiplayer", options.server.has_value() && !options.world.has_value()}});

  std::vector<std::string> arguments = jvm_memory_args(java_major, heap_mb, instance.gc);
  const auto append = [&](std::vector<std::string> more) {
    arguments.insert(arguments.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };

  if (version.arguments && !version.arguments->jvm.empty()) {
    append(expand_arguments(version.arguments->jvm, rules, table));
  } else {
    append({fmt::format("-Djava.library.path={}", path_text(natives_folder, platform)),
            fmt::format("-Dminecraft.launcher.brand={}", kLauncherName), "-cp", classpath});
  }

  if (version.logging && version.logging->client) {
    const auto config = assets_folder / "log_configs" / version.logging->client->file.id;
    std::error_code ec;
    // A missing config file drops the argument; the error_code overload turns a failed check into
    // false instead of an exception. The argument has its own table, where path is the sole name.
    if (std::filesystem::exists(config, ec))
      arguments.push_back(expand_placeholders(version.logging->client->argument,
                                              PlaceholderTable{{"path", path_text(config, platform)}}));
  }

  // These come after the memory options, so a repeated -Xmx here takes effect, as the JVM uses the
  // last one. They are passed on as written, neither split nor expanded.
  for (const auto& extra : instance.extra_jvm_args)
    if (!is_blank(extra)) arguments.push_back(extra);

  if (!version.main_class) return fail(CoreError::invalid("version has no main class"));
  // Java hands what follows the main class to the program, so the JVM options have to be in the
  // list by now.
  arguments.push_back(*version.main_class);

  if (version.arguments && !version.arguments->game.empty()) {
    append(expand_arguments(version.arguments->game, rules, table));
  } else if (version.minecraft_arguments) {
    // Splitting comes before expanding so that a path with spaces stays one argument: --gameDir
    // ${game_directory} gives two arguments whatever the folder is called.
    for (const auto& word : split_white_space(*version.minecraft_arguments))
      arguments.push_back(expand_placeholders(word, table));
    // The single-string form carries no rules, so demo mode and window size are added here.
    if (session.demo) arguments.emplace_back("--demo");
    if (instance.resolution) {
      append({"--width", std::to_string(instance.resolution->width), "--height",
              std::to_string(instance.resolution->height)});
    }
  }

  // Looks at the finished list, so a ${ in an extra JVM argument or in an inserted value also
  // stops the launch; the message lists the arguments concerned.
  std::vector<std::string> unresolved;
  for (const auto& argument : arguments)
    if (argument.find("${") != std::string::npos) unresolved.push_back(argument);
  if (!unresolved.empty())
    return fail(CoreError::invalid(fmt::format("unresolved launch placeholders: {}", quoted_list(unresolved))));

  return LaunchCommand{java, std::move(arguments), game_folder, {{"KAVRO_INSTANCE", instance.id}}};
}

}  // namespace kavro
