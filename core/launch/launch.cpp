/*
 * Plans how much heap a game gets, builds its full command line, and turns its log4j XML output
 * back into plain lines. The heap figure from recommended_heap_mb is meant for
 * build_launch_command, which takes it as a parameter, puts the JVM options before the main class
 * and the game's arguments after it, and rejects the result if a placeholder survived. Output is
 * handled separately, line by line, by log4j_to_text, whose caller keeps one Log4jState alive
 * between calls. The JSON part at the end reads and writes a Workload through a helper form that
 * can tell a missing mod count from zero.
 */
#include "core/launch/launch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <set>

#include "core/app/context.hpp"
#include "core/json/json_record.hpp"
#include "core/app/paths.hpp"
#include "core/platform/platform.hpp"
#include "core/platform/system.hpp"
#include "core/base/text.hpp"

namespace kavro {

// ---------------------------------------------------------------------------------------------------------------
// Memory advice.

namespace {

constexpr std::string_view kVanillaReason =
    "Vanilla rarely benefits from more than 3 GB; a larger heap only lengthens GC pauses.";
constexpr std::string_view kOptimizedReason =
    "The performance mods keep the heap small; 4 GB leaves headroom for high render distances.";
constexpr std::string_view kModpackReason = "Scaled by mod count: roughly 24 MB per mod above 40, capped at 10 GB.";

// Dividing first drops the remainder, so 5536 becomes 21 * 256 = 5376 and anything below 256
// becomes 0. Callers pass at least 1024.
std::uint32_t round_down_256(std::uint64_t mb) { return static_cast<std::uint32_t>(mb / 256 * 256); }

}  // namespace

SystemInfo probe_system() {
  SystemInfo info;
  // When the figures can't be read both stay 0, and memory_advice turns a total of 0 into its 1024
  // MB minimum. The shift by 20 converts bytes to MB, so 8589934592 bytes give 8192.
  if (const auto memory = system_memory()) {
    info.total_memory_mb = memory->total_bytes >> 20;
    info.available_memory_mb = memory->available_bytes >> 20;
  }
  const unsigned threads = cpu_threads();
  info.cpu_threads = threads == 0 ? 4 : threads;
  info.os = "Linux " + os_pretty_name().value_or("");
  return info;
}

// The heap is the smaller of what the workload wants (target) and what the machine can spare
// (room). With 16384 MB and 100 mods, the reserve is 5734 and room is 10650; the target is 4096 +
// 24 * 60 = 5536, so 5376 is recommended and 10496 is the safe maximum.
MemoryPlan memory_advice(std::uint32_t total_mb, const Workload& workload) {
  // Widened to 64 bits because total * 35 would overflow 32 bits for very large totals.
  const std::uint64_t total = total_mb;
  // The system keeps 35 percent but no less than 4096 MB; the percentage takes over at about 11.7
  // GB.
  const std::uint64_t share = std::max<std::uint64_t>(total * 35 / 100, 4096);
  // The reserve may not eat the last 1024 MB: with a total of 4096 it falls from 4096 to 3072,
  // leaving 1024 for the heap. The test for totals under 1024 keeps the unsigned subtraction from
  // wrapping.
  const std::uint64_t reserve = std::min<std::uint64_t>(total < 1024 ? 0 : total - 1024, share);
  std::uint64_t room = total > reserve ? total - reserve : 0;
  // Room never goes below 1024, even when the total itself is smaller or unknown, so both rounded
  // results are at least 1024.
  if (room <= 1024) room = 1024;

  std::uint64_t target = 0;
  std::string_view text;
  switch (workload.kind) {
    case WorkloadKind::vanilla:
      target = 3072;
      text = kVanillaReason;
      break;
    case WorkloadKind::optimized:
      target = 4096;
      text = kOptimizedReason;
      break;
    case WorkloadKind::modpack:
      // The inner test stops mods - 40 from wrapping below zero. The 10240 cap is reached at 296
      // mods, since 4096 + 24 * 256 = 10240.
      target = std::min<std::uint64_t>(4096 + 24 * std::uint64_t{workload.mods > 40 ? workload.mods - 40 : 0}, 10240);
      text = kModpackReason;
      break;
  }

  MemoryPlan plan;
  plan.recommended_mb = round_down_256(std::max<std::uint64_t>(std::min(room, target), 1024));
  plan.max_safe_mb = round_down_256(room);
  plan.reserved_for_system_mb = static_cast<std::uint32_t>(reserve);
  // The system keeping its share is what limits the heap here, hence the platform's name in the sentence.
  plan.reason = target > room ? fmt::format("{} Limited to {} MB so the system keeps {} MB.", text,
                                            plan.recommended_mb, reserve)
                              : std::string(text);
  return plan;
}

std::string serialize_memory_plan(const MemoryPlan& plan) { return json::write_compact(plan); }

MemoryPlan memory_plan_for(const Workload& workload) {
  const auto total = probe_system().total_memory_mb;
  // Saturates before narrowing; a plain cast would wrap a huge total to a small one.
  return memory_advice(static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)), workload);
}

// ---------------------------------------------------------------------------------------------------------------
// The command line.

GameSession offline_session() {
  return GameSession{"00000000000040008000000000000000", "Player", "0", "0", true};
}

// Copies text up to each "${", then the table's value for the name up to the next "}". Values are
// inserted as they are and not scanned again, so a value can't trigger another replacement. An
// unknown name or an unclosed "${" stays in the output, which is how build_launch_command later
// detects it.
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
    // The table's transparent std::less<> lets find take the string_view without building a
    // string.
    if (const auto found = table.find(name); found != table.end())
      out += found->second;
    else
      out += text.substr(open, close - open + 1);
    text.remove_prefix(close + 1);
  }
}

std::vector<std::string> argument_values(const ConditionalArgument& entry) { return entry.value.texts; }

std::vector<std::string> expand_arguments(const std::vector<Argument>& entries, const RuleContext& context,
                                          const PlaceholderTable& table) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (const auto* text = std::get_if<std::string>(&entry)) {
      out.push_back(expand_placeholders(*text, table));
      continue;
    }
    const auto& conditional = std::get<ConditionalArgument>(entry);
    // One failed rule set drops all values of the entry, so an option and its separate value stay
    // or go together.
    if (!rules_allow(conditional.rules, context)) continue;
    for (const auto& value : argument_values(conditional)) out.push_back(expand_placeholders(value, table));
  }
  return out;
}

std::vector<std::filesystem::path> classpath_entries(const std::filesystem::path& home, const VersionJson& version,
                                                     const std::vector<ResolvedLibrary>& libraries) {
  std::vector<std::filesystem::path> out;
  std::set<std::filesystem::path> seen;
  for (const auto& library : libraries) {
    if (library.native) continue;
    // The set only tests for repeats; the vector keeps the order of first appearance, which
    // decides which jar wins when two hold the same class.
    if (seen.insert(library.path).second) out.push_back(library.path);
  }
  const std::string& jar_id = version.inherits_from ? *version.inherits_from : version.id;
  // Version ids were checked when the version file was stored; the plain join keeps this infallible.
  auto jar = client_jar_path(home, jar_id);
  out.push_back(jar ? *jar : version_dir(home, jar_id) / (jar_id + ".jar"));
  return out;
}

// For example, a 4096 MB heap starts at 2048, one of 768 starts at 512, and one of 400 starts at
// 400.
std::vector<std::string> jvm_memory_args(std::uint32_t java_major, std::uint32_t heap_mb, Gc gc) {
  std::vector<std::string> out{fmt::format("-Xmx{}M", heap_mb),
                               fmt::format("-Xms{}M", std::max<std::uint32_t>(heap_mb / 2, 512))};
  // The minimum above can exceed a heap below 512 MB, which the JVM refuses to start with.
  if (heap_mb < 512) out[1] = fmt::format("-Xms{}M", heap_mb);
  // ZGC is used only when Java is 21 or newer, the instance didn't choose G1 and the heap is at
  // least 4096 MB; everything else gets G1.
  if (java_major <= 20 || gc == Gc::g1 || heap_mb < 4096) {
    // The unlock option has to come before the experimental G1 options, or the JVM refuses to
    // start.
    out.insert(out.end(), {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
                           "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M"});
  } else {
    out.emplace_back("-XX:+UseZGC");
    // Java 21 and 22 need this switch for generational mode; from 23 on it is ZGC's default.
    if (java_major <= 22) out.emplace_back("-XX:+ZGenerational");
  }
  if (java_major >= 21) out.emplace_back("-XX:+UseStringDeduplication");
  return out;
}

// An explicit instance setting is returned untouched, without rounding or a limit by machine
// memory. Otherwise the loader decides first, so a vanilla instance ignores mod_count. At 41 mods
// the target is 4120, which still rounds down to 4096; the recommendation first rises at 51 mods.
std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count, std::uint32_t total_memory_mb) {
  if (instance.memory_mb) return *instance.memory_mb;
  Workload workload;
  if (instance.loader == Loader::vanilla)
    workload.kind = WorkloadKind::vanilla;
  else if (mod_count <= 40)
    workload.kind = WorkloadKind::optimized;
  else
    workload = Workload{WorkloadKind::modpack,
                        static_cast<std::uint32_t>(std::min<std::size_t>(mod_count, UINT32_MAX))};
  return memory_advice(total_memory_mb, workload).recommended_mb;
}

std::uint32_t recommended_heap_mb(const Instance& instance, std::size_t mod_count) {
  // Checked here as well as in the other overload so that a fixed heap skips probing the system.
  if (instance.memory_mb) return *instance.memory_mb;
  const auto total = probe_system().total_memory_mb;
  return recommended_heap_mb(instance, mod_count, static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX)));
}

namespace {

// The separator follows the given platform and not the system this runs on, so "a/b" becomes "a\b"
// whenever os_name is "windows".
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
    // next_code_point advances pos past a whole character, and the bytes from start to pos are
    // copied together, so multi-byte characters aren't split.
    const char32_t c = next_code_point(text, pos);
    if (is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no specified content, so it must be cleared before the next word
      // is collected.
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
      // With a signed char, bytes from 0x80 up would be negative and pass the control character
      // test below; as unsigned they fall through and UTF-8 text stays readable.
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

// The order of the steps is the order of the command: memory and collector options, the version's
// JVM arguments, the logging option, the instance's extra options, the main class, then the game's
// arguments. Java hands everything after the main class to the game, so a JVM option added later
// would have no effect on the JVM.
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
  // The size and quick play names exist in the table only when they are set. The feature flags
  // below use the same conditions, so rules that test them drop the arguments that would need a
  // missing name.
  if (instance.resolution) {
    table["resolution_width"] = std::to_string(instance.resolution->width);
    table["resolution_height"] = std::to_string(instance.resolution->height);
  }
  if (options.world) table["quickPlaySingleplayer"] = *options.world;
  if (options.server) table["quickPlayMultiplayer"] = *options.server;

  // A world takes precedence over a server: with both set, only the single-player flag is true.
  const RuleContext rules = rule_context(platform, {{"is_demo_user", session.demo},
                                                    {"has_custom_resolution", instance.resolution.has_value()},
                                                    {"is_quick_play_singleplayer", options.world.has_value()},
                                                    {"is_quick_play_multiplayer",
                                                     options.server.has_value() && !options.world.has_value()}});

  std::vector<std::string> arguments = jvm_memory_args(java_major, heap_mb, instance.gc);
  const auto append = [&](std::vector<std::string> more) {
    arguments.insert(arguments.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };

  if (version.arguments && !version.arguments->jvm.empty()) {
    append(expand_arguments(version.arguments->jvm, rules, table));
  } else {
    // Used when the version lists no JVM arguments of its own; without these options the JVM would
    // find neither the native libraries nor the main class.
    append({fmt::format("-Djava.library.path={}", path_text(natives_folder, platform)),
            fmt::format("-Dminecraft.launcher.brand={}", kLauncherName), "-cp", classpath});
  }

  // The option is added only if the configuration file is on disk. Its argument is filled from a
  // table holding just "path", so any other placeholder in it stays and fails the final check.
  if (version.logging && version.logging->client) {
    const auto config = assets_folder / "log_configs" / version.logging->client->file.id;
    std::error_code ec;
    if (std::filesystem::exists(config, ec))
      arguments.push_back(expand_placeholders(version.logging->client->argument,
                                              PlaceholderTable{{"path", path_text(config, platform)}}));
  }

  // Added after the computed options so that a repeated one, such as a second -Xmx, overrides the
  // earlier. These texts are not expanded, so a "${" in them makes the launch fail.
  for (const auto& extra : instance.extra_jvm_args)
    if (!is_blank(extra)) arguments.push_back(extra);

  if (!version.main_class) return fail(CoreError::invalid("version has no main class"));
  arguments.push_back(*version.main_class);

  if (version.arguments && !version.arguments->game.empty()) {
    append(expand_arguments(version.arguments->game, rules, table));
  } else if (version.minecraft_arguments) {
    // Splitting comes before filling, so a value with spaces, such as a folder named "My Games",
    // stays one argument.
    for (const auto& word : split_white_space(*version.minecraft_arguments))
      arguments.push_back(expand_placeholders(word, table));
    // The single argument string carries no rules, so the demo and window size options are added
    // by hand here.
    if (session.demo) arguments.emplace_back("--demo");
    if (instance.resolution) {
      append({"--width", std::to_string(instance.resolution->width), "--height",
              std::to_string(instance.resolution->height)});
    }
  }

  // Collects every offending argument before failing, so the message names all of them at once.
  std::vector<std::string> unresolved;
  for (const auto& argument : arguments)
    if (argument.find("${") != std::string::npos) unresolved.push_back(argument);
  if (!unresolved.empty())
    return fail(CoreError::invalid(fmt::format("unresolved launch placeholders: {}", quoted_list(unresolved))));

  return LaunchCommand{java, std::move(arguments), game_folder, {{"KAVRO_INSTANCE", instance.id}}};
}

// ---------------------------------------------------------------------------------------------------------------
// Log4j events.

namespace {

// Has no closing bracket because the event's attributes follow on the same line.
constexpr std::string_view kEventStart = "<log4j:Event";
constexpr std::string_view kEventEnd = "</log4j:Event>";
constexpr std::string_view kMessageStart = "<log4j:Message><![CDATA[";
constexpr std::string_view kThrowableStart = "<log4j:Throwable><![CDATA[";
constexpr std::string_view kMessageEnd = "]]></log4j:Message>";
constexpr std::string_view kThrowableEnd = "]]></log4j:Throwable>";

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

// Accepts one optional sign followed by decimal digits alone; an empty text, a lone sign, any
// other character or an overflow gives nullopt.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so the most negative value fits.
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
    // further 8 still fits and gives the minimum, while a 9 raises the limit to
    // -922337203685477579 and is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// Builds a prefix such as "[12:34:56] [main/INFO] (Main)", keeping only the part of the logger
// after its last dot. A missing or unreadable timestamp counts as 0.
std::string event_header(std::string_view line) {
  const auto millis = parse_i64(log4j_attribute(line, "timestamp")).value_or(0);
  const std::string logger = log4j_attribute(line, "logger");
  const auto dot = logger.rfind('.');
  const std::string short_logger = dot == std::string::npos ? logger : logger.substr(dot + 1);
  return fmt::format("[{}] [{}/{}] ({})", log4j_time_of_day(millis), log4j_attribute(line, "thread"),
                     log4j_attribute(line, "level"), short_logger);
}

}  // namespace

std::string log4j_attribute(std::string_view line, std::string_view name) {
  // Matches the first place where the name is followed by =", with no check of what stands before
  // it, so a longer attribute name with the same ending would match too.
  const std::string needle = std::string(name) + "=\"";
  const auto at = line.find(needle);
  if (at == std::string_view::npos) return {};
  const auto rest = line.substr(at + needle.size());
  return std::string(rest.substr(0, rest.find('"')));
}

std::string log4j_time_of_day(std::int64_t millis) {
  // Floor division so times before 1970 land in the right second.
  std::int64_t seconds = millis / 1000;
  // For -1 ms the division gives 0 and the remainder is -1, so the second becomes -1.
  if (millis % 1000 < 0) --seconds;
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
    return {};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&time, &local)) return {};
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

// Works as a small state machine: the start tag opens an event, message and throwable lines are
// gathered in state, and the end tag returns them all. An empty result therefore means the line
// was taken in, not that it was blank; a blank line outside an event returns one blank text.
std::vector<std::string> log4j_to_text(Log4jState& state, std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!state.event) {
    if (t.starts_with(kEventStart)) {
      state.event = Log4jEvent{event_header(t), {}, {}};
      state.block = Log4jBlock::none;
      return {};
    }
    return {std::string(line)};
  }

  // Tested before any block content, so an end tag finishes the event even if its message or
  // throwable was never closed.
  if (t.starts_with(kEventEnd)) {
    Log4jEvent event = std::move(*state.event);
    // Resets the state only after the event has been moved out; the next line then starts outside
    // any event.
    state = Log4jState{};
    std::vector<std::string> out;
    // The first message line shares a line with the header; further message lines and then the
    // throwable follow without a prefix.
    out.push_back(fmt::format("{} {}", event.header, event.message.empty() ? std::string() : event.message.front()));
    if (event.message.size() > 1)
      out.insert(out.end(), std::make_move_iterator(event.message.begin() + 1),
                 std::make_move_iterator(event.message.end()));
    out.insert(out.end(), std::make_move_iterator(event.throwable.begin()),
               std::make_move_iterator(event.throwable.end()));
    return out;
  }

  std::string_view content;
  if (t.starts_with(kMessageStart)) {
    state.block = Log4jBlock::message;
    content = t.substr(kMessageStart.size());
  } else if (t.starts_with(kThrowableStart)) {
    state.block = Log4jBlock::throwable;
    content = t.substr(kThrowableStart.size());
  } else if (state.block == Log4jBlock::none) {
    // Inside an event but outside both blocks, lines such as other tags are dropped.
    return {};
  } else {
    // Continuation lines use the untrimmed text, which keeps the indentation of stack traces.
    content = line;
  }

  bool closed = false;
  // The closing marker may be on the opening line, so
  // "<log4j:Message><![CDATA[Hello]]></log4j:Message>" adds "Hello" and closes the block at once.
  for (const auto marker : {kMessageEnd, kThrowableEnd}) {
    if (const auto at = content.find(marker); at != std::string_view::npos) {
      content = content.substr(0, at);
      closed = true;
    }
  }
  auto& list = state.block == Log4jBlock::message ? state.event->message : state.event->throwable;
  // A blank line inside a block is kept, but a line holding only the closing marker adds nothing.
  if (!closed || !content.empty()) list.emplace_back(content);
  // Must come after the list is chosen above, because that choice depends on block.
  if (closed) state.block = Log4jBlock::none;
  return {};
}

}  // namespace kavro

namespace kavro::json {

namespace {

// The optional mods keeps an absent count apart from a given 0, which Workload itself can't
// express.
struct WorkloadForm {
  WorkloadKind kind = WorkloadKind::optimized;
  std::optional<std::uint32_t> mods;
};

constexpr auto json_record(Of<WorkloadForm>) {
  return record("Workload", field("kind", &WorkloadForm::kind), field("mods", &WorkloadForm::mods));
}

// Holds the rule for both readers: a modpack needs mods, and the other kinds must not have it. A
// modpack with mods 0 passes, while a vanilla workload with mods 0 is rejected.
std::optional<std::string> workload_problem(const WorkloadForm& form) {
  if (form.kind == WorkloadKind::modpack && !form.mods) return message::missing_field("mods");
  if (form.kind != WorkloadKind::modpack && form.mods)
    return message::invalid_type(fmt::format("integer `{}`", *form.mods), "unit");
  return std::nullopt;
}

}  // namespace

bool Codec<Workload>::read(Reader& reader, Workload& out) {
  WorkloadForm form;
  if (!Codec<WorkloadForm>::read(reader, form)) return false;
  if (auto problem = workload_problem(form)) return reader.fail_here(std::move(*problem));
  // out is assigned only once the form has parsed and passed the check, so a failed read leaves it
  // as it was.
  out = Workload{form.kind, form.mods.value_or(0)};
  return true;
}

bool Codec<Workload>::read(const Value& value, Workload& out, Error& error) {
  WorkloadForm form;
  if (!Codec<WorkloadForm>::read(value, form, error)) return false;
  if (auto problem = workload_problem(form)) {
    error = Error{std::move(*problem)};
    return false;
  }
  out = Workload{form.kind, form.mods.value_or(0)};
  return true;
}

void Codec<Workload>::write(Writer& writer, const Workload& workload) {
  WorkloadForm form{workload.kind, std::nullopt};
  // Copies mods for a modpack alone, because a count on another kind would be refused when read
  // back.
  if (workload.kind == WorkloadKind::modpack) form.mods = workload.mods;
  Codec<WorkloadForm>::write(writer, form);
}

}  // namespace kavro::json
