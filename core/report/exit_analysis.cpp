#include "core/report/exit_analysis.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/logs.hpp"
#include "core/report/crash_text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

using namespace crash_text;

constexpr std::size_t kLogTailLines = 60;
constexpr std::size_t kJvmLogBytes = 64 * 1024;
constexpr std::size_t kCulpritLogLines = 1500;

// The game folder as given, for the paths a report shows, and with its links resolved: the files the analysis reads
// must lie inside it. Nothing is read when it cannot be resolved (it is missing).
struct GameFolder {
  fs::path given;
  std::optional<fs::path> resolved;
};

GameFolder game_folder(const fs::path& game) {
  std::error_code error;
  fs::path resolved = fs::canonical(game, error);
  if (error) return {game, std::nullopt};
  return {game, std::move(resolved)};
}

// The game's latest.log, its links resolved, when it leads to a regular file inside the game folder.
std::optional<fs::path> latest_log(const GameFolder& game) {
  if (!game.resolved) return std::nullopt;
  auto path = resolve_inside(*game.resolved, game.given / "logs" / "latest.log");
  std::error_code error;
  if (!path || !fs::is_regular_file(fs::status(*path, error))) return std::nullopt;
  return path;
}

// The last lines of the game's latest.log, read from its end, as the game's output is read: bytes that are not
// UTF-8 (a chat line in a Windows code page) become U+FFFD. Empty when it cannot be read.
std::vector<std::string> latest_log_tail(const std::optional<fs::path>& log, std::size_t max_lines) {
  if (!log) return {};
  auto bytes = read_last_lines(*log, max_lines);
  if (!bytes) return {};
  const std::string text = lossy_utf8_text(*bytes);
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

struct FoundFile {
  fs::path path;      // as listed, for the report
  fs::path resolved;  // what is read
  fs::file_time_type time;
};

// The newest regular file of the game folder's `sub` folder (the game folder itself when empty) that passes the name
// test, lies inside the game folder (links that lead out of it are passed over) and is not older than `not_before`;
// of equal times the one listed later.
std::optional<FoundFile> newest_entry(const GameFolder& game, std::string_view sub, bool (*test)(const fs::path&),
                                      std::optional<fs::file_time_type> not_before) {
  std::optional<FoundFile> best;
  if (!game.resolved) return best;
  const fs::path& root = *game.resolved;
  const fs::path folder = sub.empty() ? game.given : game.given / sub;
  const auto inside = resolve_inside(root, folder);
  if (!inside) return best;
  std::error_code error;
  fs::directory_iterator it(*inside, error);
  if (error) return best;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!test(it->path())) continue;
    std::error_code entry_error;
    fs::path resolved = it->path();
    if (it->is_symlink(entry_error)) {
      auto target = resolve_inside(root, resolved);
      if (!target) continue;
      resolved = std::move(*target);
    }
    const bool regular = resolved == it->path() ? it->is_regular_file(entry_error)
                                                : fs::is_regular_file(fs::status(resolved, entry_error));
    if (!regular || entry_error) continue;
    const fs::file_time_type time = fs::last_write_time(resolved, entry_error);
    if (entry_error) continue;
    if (not_before && time < *not_before) continue;
    if (!best || time >= best->time) best = FoundFile{folder / it->path().filename(), std::move(resolved), time};
  }
  return best;
}

bool error_line(std::string_view line) {
  const std::string_view start = trim_start(line);
  return (contains(start, "Exception") || contains(start, "Error:")) && !start.starts_with("at ");
}

// The weight of each log line by the record it belongs to ("[12:00:00] [main/WARN]: ..." and the lines that
// continue it): below ERROR is quiet, ERROR and FATAL loud, and lines before the first record are unknown.
enum class Weight { unknown, quiet, loud };

std::vector<Weight> record_weights(std::span<const std::string> lines) {
  std::vector<Weight> weights(lines.size(), Weight::unknown);
  Weight current = Weight::unknown;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim_start(lines[i]);
    if (line.starts_with('[')) {
      const std::string_view head = line.substr(0, 160);
      // Log4j's "[main/ERROR]" and the loader's own "[ERROR] [FabricLoader/]".
      if (contains(head, "/ERROR]") || contains(head, "/FATAL]") || contains(head, "[STDERR]") ||
          contains(head, "[ERROR]") || contains(head, "[FATAL]"))
        current = Weight::loud;
      else if (contains(head, "/WARN]") || contains(head, "/INFO]") || contains(head, "/DEBUG]") ||
               contains(head, "/TRACE]") || contains(head, "[WARN]") || contains(head, "[INFO]"))
        current = Weight::quiet;
    } else if (line.starts_with("---- Minecraft Crash Report") || line.starts_with("Exception in thread")) {
      current = Weight::loud;
    } else if (line.starts_with('#') || contains(line, " VM warning: ")) {
      // The JVM's own fatal error banner and warnings, written to its output between the game's records.
      current = Weight::unknown;
    }
    weights[i] = current;
  }
  return weights;
}

// A failure text as the loaders write it, matched ignoring ASCII case (one loader writes "Mod Loading has failed",
// another "Mod loading has failed"). Where a loader puts a mod's name inside it ("Mixin apply for mod alpha failed"),
// the text is its head and its tail, the tail on the same line soon after the head.
struct Phrase {
  std::string_view head;
  std::string_view tail = {};
};

// Where `needle` first stands in `text` from `from` on, ignoring ASCII case; npos when nowhere.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                              needle.end(), [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  return it == text.end() && !needle.empty() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool holds(std::string_view text, const Phrase& phrase) {
  // A mod's name and the words around it ("for mod alpha") fit in this many bytes.
  constexpr std::size_t kMaxGap = 120;
  for (std::size_t at = find_ignoring_case(text, phrase.head); at != std::string_view::npos;
       at = find_ignoring_case(text, phrase.head, at + 1)) {
    if (phrase.tail.empty()) return true;
    std::string_view rest = text.substr(at + phrase.head.size(), kMaxGap + phrase.tail.size());
    rest = rest.substr(0, rest.find('\n'));
    if (find_ignoring_case(rest, phrase.tail) != std::string_view::npos) return true;
  }
  return false;
}

bool holds_any(std::string_view text, std::span<const Phrase> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](const Phrase& phrase) { return holds(text, phrase); });
}

// Each list serves both the decision whether a run failed and the hint that explains it.
constexpr Phrase kOutOfMemory[] = {{"OutOfMemoryError"}};
constexpr Phrase kVmWithoutMemory[] = {{"Could not reserve enough space for"},
                                       {"insufficient memory for the Java Runtime Environment"}};
constexpr Phrase kIncompatibleMods[] = {{"Incompatible mods found"}, {"Incompatible mod set"}};
constexpr Phrase kMixinFailures[] = {
    {"Mixin apply", "failed"},    // "Mixin apply failed x" and "Mixin apply for mod alpha failed x"
    {"Mixin prepare", "failed"},  // the same for preparing
    {"MixinApplyError"},         {"MixinTransformerError"},    {"Mixin transformation of"},
    {"InjectionError"},          {"MixinInitialisationError"},
};
constexpr Phrase kNoOpenGl[] = {
    {"GLFW error 65542"}, {"WGL: The driver does not appear to support OpenGL"}, {"Pixel format not accelerated"}};

// What the loaders write when a start failed: dependency resolution, incompatible or duplicate mods, a mod the
// loader could not load, a mixin that could not be applied, the loader's fatal pre-loading error, an uncaught
// exception on the main or render thread. The game may go on to "Stopping!" after these (an error screen the player
// closes), and it still did not start.
constexpr Phrase kFailedStartTexts[] = {
    {"Missing or unsupported mandatory dependencies"},
    {"Error during pre-loading phase"},
    {"Some of your mods are incompatible"},
    {"Could not execute entrypoint stage"},
    {"Error creating Mixin config"},
    {"Exception in thread \"main\""},  // also Fabric's "Uncaught exception in thread "main""
    {"Exception in thread \"Render thread\""},
    {"Mod loading has failed"},
    {"Mod loading issue for"},
    {"Failed to create mod instance"},
    {"Failed to resolve mods"},
    {"Could not find required mod"},
    {"ModResolutionException"},
    // Forge and NeoForge servers that stop at start.
    {"Loading errors encountered"},
    {"Failed to start the minecraft server"},
    // 1.12-era error screens: the game shows the error and waits, and no crash report is written.
    {"MissingModsException"},
    {"DuplicateModsFoundException"},
    {"the game will display an error screen and halt"},
    {"Found duplicate mods"},
    {"Found a duplicate mod"},
    {"Duplicate versions for mod ID"},
    {"Duplicate mod ID: "},
    {"needs language provider"},
    {"java.lang.module.ResolutionException"},
};

// Texts that only a crash or a failed start prints, beside the lists above.
constexpr Phrase kFatalTexts[] = {
    {"A critical error occurred"},
    {"Caught exception during event"},
    {"Encountered an unexpected exception"},
    {"Minecraft has crashed!"},
    {"Game crashed! Crash report saved"},
    {"Could not create the Java Virtual Machine"},
    {"LoaderException"},
    {"Unable to launch"},
    {"A fatal error has been detected by the Java Runtime Environment"},
    {"UnsupportedClassVersionError"},
    {"Unsupported major.minor version"},
    {"Failed loading config file"},
    {"Caught exception from"},
};

bool failed_start_text(std::string_view line) {
  return holds_any(line, kFailedStartTexts) || holds_any(line, kIncompatibleMods) || holds_any(line, kMixinFailures);
}

bool fatal_text(std::string_view line) {
  for (const std::span<const Phrase> phrases :
       {std::span<const Phrase>(kFatalTexts), std::span<const Phrase>(kOutOfMemory),
        std::span<const Phrase>(kVmWithoutMemory), std::span<const Phrase>(kNoOpenGl)})
    if (holds_any(line, phrases)) return true;
  return failed_start_text(line);
}

// What the game's own crash handler prints when it has crashed: the vanilla line "#@!@# Game crashed! Crash report
// saved to: #@!@# ..." and the head of the report that Fabric, Quilt and Forge copy into the log.
constexpr std::string_view kCrashBanners[] = {"#@!@# Game crashed!", "---- Minecraft Crash Report ----"};

bool crash_banner(std::string_view line) {
  return std::any_of(std::begin(kCrashBanners), std::end(kCrashBanners),
                     [&](std::string_view text) { return contains(line, text); });
}

// Which lines belong to a chat record, the record's first line and the lines that continue it: on a client
// "[12:00:00] [Render thread/INFO]: [CHAT] <Steve> ...", on a server "[Server thread/INFO]: <Steve> ...". What
// players write tells nothing of the game, whatever words they use.
std::vector<bool> chat_records(std::span<const std::string> lines) {
  constexpr std::string_view kChatMarks[] = {"[CHAT]", "]: <", ") <", "[Not Secure] <"};
  std::vector<bool> chat(lines.size(), false);
  bool current = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = trim_start(lines[i]);
    if (line.starts_with('[')) {
      const std::string_view head = line.substr(0, 200);
      current = std::any_of(std::begin(kChatMarks), std::end(kChatMarks),
                            [&](std::string_view mark) { return contains(head, mark); });
    }
    chat[i] = current;
  }
  return chat;
}

// What the log tells, read alike at a run's end and after the fact. Chat never counts, and a failure text counts
// only in an ERROR or FATAL record (with the lines that continue it, a stack trace) or outside any record (the
// JVM's and the loaders' own output): a mod that logs such words as information or a warning went on.
struct LogReading {
  bool crash_banner = false;  // the game's crash handler wrote a crash report
  bool failed_start = false;  // a loader's failed start
  bool stopped = false;       // the game reached "Stopping!"
  bool failure = false;       // any other failure text
};

// Whether a line outside the chat, in a record of this weight, tells of a crash or a failed start.
bool failure_line(std::string_view line, Weight weight) {
  if (crash_banner(line)) return true;
  return weight != Weight::quiet && fatal_text(line);
}

LogReading read_log(std::span<const std::string> lines) {
  const std::vector<bool> chat = chat_records(lines);
  const std::vector<Weight> weights = record_weights(lines);
  LogReading found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (chat[i]) continue;
    const std::string_view line = lines[i];
    if (crash_banner(line)) found.crash_banner = true;
    if (contains(line, "Stopping!")) found.stopped = true;
    if (weights[i] == Weight::quiet) continue;
    if (failed_start_text(line))
      found.failed_start = true;
    else if (fatal_text(line))
      found.failure = true;
  }
  return found;
}

std::string make_summary(std::optional<std::int32_t> exit_code, std::span<const std::string_view> crash_lines,
                         std::span<const std::string> lines) {
  // Without a crash-report file, the copy of the report that Fabric and Quilt write into the log stands in.
  std::vector<std::string_view> embedded;
  if (crash_lines.empty()) {
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return trim_start(line).starts_with("---- Minecraft Crash Report");
    });
    for (auto it = at; it != lines.end(); ++it) embedded.emplace_back(*it);
    crash_lines = embedded;
  }
  std::string_view description;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Description: ")) {
      description = line.substr(13);
      break;
    }
  }
  std::optional<std::string_view> error;
  for (std::string_view line : crash_lines) {
    if (error_line(line)) {
      error = trim(line);
      break;
    }
  }
  // In a log, the first error of the last ERROR record, else one outside a warning or an information record, else any;
  // without a description, the first line that tells of a failed start is better than none.
  const std::vector<Weight> weights = record_weights(lines);
  const auto first = [&](auto&& test) -> std::optional<std::string_view> {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (test(i)) return trim(lines[i]);
    return std::nullopt;
  };
  // A crash ends a log, so of the ERROR records the last one that holds an error tells of it.
  for (std::size_t i = lines.size(); !error && i-- > 0;) {
    if (weights[i] != Weight::loud || !error_line(lines[i])) continue;
    // Back to the record's first line, then its first error line.
    std::size_t start = i;
    while (start > 0 && weights[start - 1] == Weight::loud && !trim_start(lines[start]).starts_with('[')) --start;
    for (std::size_t j = start; j <= i; ++j)
      if (error_line(lines[j])) {
        error = trim(lines[j]);
        break;
      }
  }
  if (!error) error = first([&](std::size_t i) { return weights[i] != Weight::quiet && error_line(lines[i]); });
  if (!error) error = first([&](std::size_t i) { return error_line(lines[i]); });
  if (!error && description.empty()) {
    const std::vector<bool> chat = chat_records(lines);
    error = first([&](std::size_t i) { return !chat[i] && failure_line(lines[i], weights[i]); });
  }
  std::string summary;
  if (!description.empty() && error)
    summary = fmt::format("{}: {}", description, *error);
  else if (error)
    summary = std::string(*error);
  else if (!description.empty())
    summary = std::string(description);
  else if (exit_code)
    summary = fmt::format("Minecraft exited with code {}", *exit_code);
  else
    summary = "Minecraft was terminated";
  return redact(summary);
}

std::vector<std::string> crash_suspects(std::span<const std::string_view> crash_lines) {
  std::vector<std::string> suspects;
  bool in_block = false;
  std::optional<std::size_t> mod_indent;  // the leading white space of the block's first mod line
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Suspected Mod")) {
      in_block = true;
      mod_indent.reset();
      continue;
    }
    if (!in_block) continue;
    std::string_view text = trim(line);
    if (text.empty() || text.starts_with("Stacktrace") || text.starts_with("--")) {
      in_block = false;
      continue;
    }
    if (text.starts_with("at ") || text.starts_with("Mod File")) continue;
    // Forge writes each mod's details one level deeper ("Issue tracker URL: ...", "Mixin class: ..."); they name
    // no mod.
    const std::size_t indent = line.size() - trim_start(line).size();
    if (mod_indent && indent > *mod_indent) continue;
    if (!mod_indent) mod_indent = indent;
    while (!text.empty() && text.back() == ',') text.remove_suffix(1);
    suspects.emplace_back(text);
  }
  return suspects;
}

// The major Java version of a version text: "1.8.0_51" is 8, "17.0.8" is 17.
std::string java_major(std::string_view version) {
  if (version.starts_with("1.")) version.remove_prefix(2);
  std::size_t end = 0;
  while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
  return std::string(version.substr(0, end));
}

// The text after `marker` up to the first of `stops`; empty without the marker.
std::string_view token_after(std::string_view text, std::string_view marker, std::string_view stops) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find_first_of(stops));
}

// The Java the game ran on, as the crash report, the loader's first lines or the JVM's banner name it; empty when
// none does.
std::string java_in_use(std::string_view text) {
  for (const auto& [marker, stops] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"Java Version: ", ", \n"},          // crash report
           {"starting: java version ", " \n"},  // ModLauncher
           {"Java is ", "\n"},                  // FML 1.12: "Java is Java HotSpot(TM) ..., version 1.8.0_51, ..."
           {"JRE version: ", "\n"},             // the JVM's fatal error banner: "... (build 1.8.0_25-b18)"
           {"~[?:", "]\n"}}) {                  // 1.12 stack frames of the JDK
    std::string_view version = token_after(text, marker, stops);
    if (marker == "Java is ") version = token_after(version, ", version ", ",");
    if (marker == "JRE version: ") version = token_after(version, "(build ", ")");
    const std::string major = java_major(version);
    if (!major.empty()) return major;
  }
  return {};
}

// The number at the start of the text; none without digits.
std::optional<int> leading_number(std::string_view text) {
  int value = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
    value = value * 10 + (text[digits] - '0');
  return digits ? std::optional<int>(value) : std::nullopt;
}

// A class the running Java cannot load because it was built for a newer one: the Java that class needs (class file
// version 52 is Java 8, and each Java since adds one) and the Java the game ran on (from `details`).
std::optional<std::string> java_too_old_hint(std::string_view text, std::string_view details) {
  std::optional<int> class_file;
  for (const std::string_view marker : {"Java Runtime (class file version ", "Unsupported major.minor version "}) {
    const std::size_t at = text.find(marker);
    if (at != std::string_view::npos && (class_file = leading_number(text.substr(at + marker.size())))) break;
  }
  if (!class_file || *class_file < 49) return std::nullopt;
  std::string used;
  constexpr std::string_view kUpTo = "only recognizes class file versions up to ";
  if (const std::size_t at = text.find(kUpTo); at != std::string_view::npos)
    if (const auto known = leading_number(text.substr(at + kUpTo.size())); known && *known >= 49)
      used = std::to_string(*known - 44);
  if (used.empty()) used = java_in_use(details);
  return fmt::format(
      "The game or a mod needs Java {} or newer, but this instance ran {}. Choose a newer Java for this instance in "
      "Instances → Settings.",
      *class_file - 44, used.empty() ? std::string("an older Java") : "Java " + used);
}

// Loaders written for Java 8 fail in these ways on Java 9 and later.
std::optional<std::string> java_too_new_hint(std::string_view text) {
  constexpr std::string_view kSigns[] = {
      "NoSuchFieldException: ucp",
      "Unsafe.defineAnonymousClass",
      "ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader",
  };
  if (std::none_of(std::begin(kSigns), std::end(kSigns), [&](std::string_view sign) { return contains(text, sign); }))
    return std::nullopt;
  const std::string used = java_in_use(text);
  return fmt::format(
      "This Minecraft version needs an older Java, such as Java 8, but this instance ran {}. Choose an older Java for "
      "this instance in Instances → Settings.",
      used.empty() ? std::string("a newer one") : "Java " + used);
}

// The native library the JVM's fatal error banner blames ("# C  [atio6axx.dll+0x1a2b]"), in lower case; empty
// when the crash was not in native code.
std::string problematic_library(std::string_view text) {
  const std::size_t at = text.find("# Problematic frame:");
  if (at == std::string_view::npos) return {};
  std::string_view frame = text.substr(at);
  const std::size_t next = frame.find('\n');
  if (next == std::string_view::npos) return {};
  frame = frame.substr(next + 1);
  frame = frame.substr(0, frame.find('\n'));
  if (!frame.starts_with("# C ")) return {};
  const std::string_view library = token_after(frame, "[", "+]");
  return ascii_lowercase(library);
}

// Graphics driver libraries of AMD, NVIDIA, Intel, Mesa and Apple.
bool graphics_driver_library(std::string_view name) {
  constexpr std::string_view kPrefixes[] = {"atio",     "atig",   "aticfx", "amdxc",     "amdvlk",    "nvoglv",
                                            "nvd3dum",  "nvwgf",  "ig4",    "ig7",       "ig8",       "ig9",
                                            "igx",      "igd",    "igc",    "libnvidia", "radeonsi",  "libgallium",
                                            "opengl32", "libgl.", "libglx", "glengine",  "appleintel"};
  constexpr std::string_view kParts[] = {"_dri.so", "icd64", "icd32", "vulkan"};
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](std::string_view prefix) { return name.starts_with(prefix); }) ||
         std::any_of(std::begin(kParts), std::end(kParts), [&](std::string_view part) { return contains(name, part); });
}

// What a run left behind: the newest crash-report file and JVM crash log not older than its start, and the log
// the analysis reads: the game's latest.log when the run wrote it, else the run's own output.
struct Evidence {
  std::optional<FoundFile> crash_file;
  std::optional<FoundFile> jvm_log;
  std::string crash_text;
  std::string jvm_text;  // the head of the JVM crash log, where it says what failed
  std::vector<std::string> log;
};

// The hints are decided from what the verdict reads: the crash report and the head of the JVM crash log whole, and
// of the log only the lines outside chat in an ERROR or FATAL record (with the lines that continue it, a stack trace)
// or outside any record. A mod that logs failure words as information or a warning went on. The details a hint gives
// (which Java ran) may come from any line but chat, such as the loader's first information lines.
std::vector<std::string> crash_hints(const Evidence& evidence) {
  const std::vector<bool> chat = chat_records(evidence.log);
  const std::vector<Weight> weights = record_weights(evidence.log);
  std::string all = evidence.crash_text;
  all += '\n';
  std::string quiet;
  for (std::size_t i = 0; i < evidence.log.size(); ++i) {
    if (chat[i]) continue;
    std::string& text = weights[i] == Weight::quiet ? quiet : all;
    text += evidence.log[i];
    text += '\n';
  }
  all += evidence.jvm_text;
  const std::string details = all + '\n' + quiet;
  std::vector<std::string> hints;
  if (holds_any(all, kOutOfMemory))
    hints.emplace_back(
        "Java ran out of memory. Raise the memory allocation for this instance in Instances → Settings.");
  const bool vm_memory = holds_any(all, kVmWithoutMemory);
  if (vm_memory)
    hints.emplace_back(
        "Java could not get the memory this instance asks for. Lower the memory allocation in Instances → Settings "
        "or close other programs.");
  if (holds_any(all, kIncompatibleMods) || (contains(all, "requires") && contains(all, "which is missing")))
    hints.emplace_back("Fabric found missing or incompatible mods. Open Mods to see dependency warnings.");
  if (holds_any(all, kMixinFailures))
    hints.emplace_back("A mod failed to patch the game, usually because it targets another Minecraft version.");
  if (auto java = java_too_old_hint(all, details)) hints.push_back(std::move(*java));
  // Its signs are the running Java's own exceptions (a field or method it lacks) in the bootstrap, which a launcher
  // prints to its output right after an information line of its own: they count wherever they stand outside chat.
  if (auto java = java_too_new_hint(details)) hints.push_back(std::move(*java));
  if (holds_any(all, kNoOpenGl))
    hints.emplace_back("The graphics driver does not support OpenGL. Update your GPU driver.");
  const bool driver_crash = graphics_driver_library(problematic_library(all));
  if (driver_crash) hints.emplace_back("The graphics driver crashed the game. Update your GPU driver.");
  // A JVM crash log that says why the VM stopped has its own hint above.
  if (evidence.jvm_log && !vm_memory && !driver_crash)
    hints.emplace_back(
        "The Java VM itself crashed. This is often a graphics driver problem; updating the driver usually fixes it.");
  return hints;
}

Evidence gather(const GameFolder& game, fs::file_time_type start, std::span<const std::string> output) {
  Evidence evidence;
  evidence.crash_file = newest_entry(game, "crash-reports", &is_crash_report_file, start);
  evidence.jvm_log = newest_entry(game, "", &is_jvm_crash_log, start);
  if (evidence.crash_file) evidence.crash_text = read_crash_text(evidence.crash_file->resolved).value_or(std::string());
  if (evidence.jvm_log) evidence.jvm_text = read_head(evidence.jvm_log->resolved, kJvmLogBytes);
  const auto latest = latest_log(game);
  std::error_code error;
  if (latest) {
    const fs::file_time_type written = fs::last_write_time(*latest, error);
    if (!error && written >= start) evidence.log = latest_log_tail(latest, kCulpritLogLines);
  }
  if (evidence.log.empty()) evidence.log.assign(output.begin(), output.end());
  return evidence;
}

// The one decision whether a run crashed, for a run that just ended and for a later look at its files (where the
// exit code is unknown: none). The first row that applies decides:
//
//   | evidence                                                              | verdict                       |
//   |-----------------------------------------------------------------------|-------------------------------|
//   | 1. a crash-report file or JVM crash log written during the run, or    | crash, whatever the log and   |
//   |    the crash handler's banner in the log                              | the exit code                 |
//   | 2. a loader's failed start anywhere in the log                        | crash, even when "Stopping!"  |
//   |                                                                       | follows (an error screen)     |
//   | 3. the log reached "Stopping!"                                        | clean, whatever follows it    |
//   | 4. an exit code other than 0                                          | crash                         |
//   | 5. exit code 0 or none: a failure text at ERROR or FATAL (or in a     | crash; otherwise clean        |
//   |    stack trace under one) or outside any record                       |                               |
//
// A word in an INFO or WARN record never decides alone, and chat never counts.
bool crashed(std::optional<std::int32_t> exit_code, const Evidence& evidence) {
  if (evidence.crash_file || evidence.jvm_log) return true;
  const LogReading log = read_log(evidence.log);
  if (log.crash_banner || log.failed_start) return true;
  if (log.stopped) return false;
  if (exit_code && *exit_code != 0) return true;
  return log.failure;
}

// Summary, suspects and hints come from the evidence alone, so the report on a run and a later look at the same
// files agree; the log tail is what the caller saw last.
CrashReport report_on(std::optional<std::int32_t> exit_code, const Evidence& evidence,
                      std::span<const std::string> lines, const Clock& clock) {
  const std::vector<std::string_view> crash_lines = split_lines(evidence.crash_text);
  CrashReport report;
  report.exit_code = exit_code;
  report.summary = make_summary(exit_code, crash_lines, evidence.log);
  if (evidence.crash_file) report.crash_report = path_display(evidence.crash_file->path);
  if (evidence.jvm_log) report.jvm_crash_log = path_display(evidence.jvm_log->path);
  report.suspects = crash_suspects(crash_lines);
  const std::size_t tail_from = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  report.log_tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(tail_from), lines.end());
  report.hints = crash_hints(evidence);
  report.at = unix_seconds(clock);
  return report;
}

void name_culprits(CrashReport& report, const Evidence& evidence, const InstanceDir& dir,
                   const ContentReaders& content) {
  std::string text = evidence.crash_text;
  text += '\n';
  text += join_lines(evidence.log);
  report.culprits = find_culprits(text, dir, content);
  add_headline(report, text);
}

fs::file_time_type file_time(std::chrono::system_clock::time_point time) {
  return std::chrono::file_clock::from_sys(time);
}

// The start of the instance's last run as the launcher recorded it, a second early (the record holds whole
// seconds, taken just after the game's process was created); none when the record or its time is missing.
std::optional<fs::file_time_type> recorded_start(const InstanceDir& dir) {
  const auto record = load_instance(dir);
  if (!record || !record->last_played) return std::nullopt;
  return file_time(std::chrono::system_clock::time_point(std::chrono::seconds(*record->last_played))) -
         std::chrono::seconds(1);
}

}  // namespace

bool is_crash_report_file(const fs::path& entry) { return name_text(entry.filename().native()).ends_with(".txt"); }

bool is_jvm_crash_log(const fs::path& entry) {
  const std::string name = name_text(entry.filename().native());
  return name.starts_with("hs_err_pid") && name.ends_with(".log");
}

std::optional<CrashReport> analyze_exit(std::optional<std::int32_t> exit_code, const fs::path& game_dir,
                                        std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                        const Clock& clock) {
  const Evidence evidence = gather(game_folder(game_dir), file_time(start), lines);
  if (!crashed(exit_code, evidence)) return std::nullopt;
  return report_on(exit_code, evidence, lines, clock);
}

std::optional<CrashReport> analyze_run(const InstanceDir& dir, std::optional<std::int32_t> exit_code,
                                       std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                       const ContentReaders& content, const Clock& clock) {
  const Evidence evidence = gather(game_folder(dir.game()), file_time(start), lines);
  if (!crashed(exit_code, evidence)) return std::nullopt;
  CrashReport report = report_on(exit_code, evidence, lines, clock);
  name_culprits(report, evidence, dir, content);
  return report;
}

std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content, const Clock& clock) {
  const GameFolder game = game_folder(dir.game());
  // The launcher records when it started the instance's last run: what that run left is judged as at its end, with
  // no exit code. latest.log tells of that run only when written since.
  if (const auto run_start = recorded_start(dir)) {
    const Evidence evidence = gather(game, *run_start, {});
    if (!crashed(std::nullopt, evidence)) return std::nullopt;
    CrashReport report = report_on(-1, evidence, evidence.log, clock);
    name_culprits(report, evidence, dir, content);
    return report;
  }
  const auto crash_file = newest_entry(game, "crash-reports", &is_crash_report_file, std::nullopt);
  const auto latest = latest_log(game);
  // A JVM crash writes no crash report and leaves latest.log without a word of it; its log tells of the last run
  // when the game wrote nothing after it.
  std::optional<FoundFile> jvm_log;
  std::optional<fs::file_time_type> log_written;
  if (!crash_file) {
    std::error_code error;
    const fs::file_time_type written = latest ? fs::last_write_time(*latest, error) : fs::file_time_type{};
    if (latest && !error) log_written = written;
    jvm_log = newest_entry(game, "", &is_jvm_crash_log, log_written);
  }
  // The run began before the files it left: a second before the crash-report file or JVM crash log, else with
  // latest.log, so that an older JVM crash log is not taken for this run's.
  const fs::file_time_type start = crash_file    ? crash_file->time - std::chrono::seconds(1)
                                   : jvm_log     ? jvm_log->time - std::chrono::seconds(1)
                                   : log_written ? *log_written
                                                 : file_time(std::chrono::system_clock::time_point{});
  // The same reader as at the end of a run: the end of latest.log, here whatever its age.
  const std::vector<std::string> tail = latest_log_tail(latest, kCulpritLogLines);
  const Evidence evidence = gather(game, start, tail);
  if (!crashed(std::nullopt, evidence)) return std::nullopt;
  CrashReport report = report_on(-1, evidence, tail, clock);
  name_culprits(report, evidence, dir, content);
  return report;
}

}  // namespace kavro
