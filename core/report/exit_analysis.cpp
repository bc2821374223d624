#include "core/report/exit_analysis.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/logs.hpp"
#include "core/report/crash_text.hpp"
#include "core/report/run_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

using namespace crash_text;

constexpr std::size_t kLogTailLines = 60;
constexpr std::size_t kJvmLogBytes = 64 * 1024;
// File times and the launcher's clock may differ by a little; every file of a run is written before its end.
constexpr auto kEndSlack = std::chrono::seconds(2);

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

struct FoundFile {
  fs::path path;      // as listed, for the report
  fs::path resolved;  // what is read
  fs::file_time_type time;
};

// The newest regular file of the game folder's `sub` folder (the game folder itself when empty) that passes the name
// test, lies inside the game folder (links that lead out of it are passed over), is not older than `not_before` and
// not newer than `not_after`; of equal times the one listed later.
std::optional<FoundFile> newest_entry(const GameFolder& game, std::string_view sub, bool (*test)(const fs::path&),
                                      std::optional<fs::file_time_type> not_before,
                                      std::optional<fs::file_time_type> not_after = std::nullopt) {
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
    if (not_after && time > *not_after) continue;
    if (!best || time >= best->time) best = FoundFile{folder / it->path().filename(), std::move(resolved), time};
  }
  return best;
}

// A line that names an exception or an error; a crash report's "Description: ..." line is its heading, not one.
bool error_line(std::string_view line) {
  const std::string_view start = trim_start(line);
  return (contains(start, "Exception") || contains(start, "Error:")) && !start.starts_with("at ") &&
         !contains(start, "Description: ");
}

// The weight of each log line by the record it belongs to ("[12:00:00] [main/WARN]: ..." and the lines that
// continue it): below ERROR is quiet, ERROR and FATAL loud, and lines before the first record are unknown.
enum class Weight { unknown, quiet, loud };

// The weight of the record a line begins or continues, given the weight of the line before it.
Weight next_weight(Weight current, std::string_view raw) {
  const std::string_view line = trim_start(raw);
  if (line.starts_with('[')) {
    const std::string_view head = line.substr(0, 160);
    // Log4j's "[main/ERROR]" and the loader's own "[ERROR] [FabricLoader/]".
    if (contains(head, "/ERROR]") || contains(head, "/FATAL]") || contains(head, "[STDERR]") ||
        contains(head, "[ERROR]") || contains(head, "[FATAL]"))
      return Weight::loud;
    if (contains(head, "/WARN]") || contains(head, "/INFO]") || contains(head, "/DEBUG]") ||
        contains(head, "/TRACE]") || contains(head, "[WARN]") || contains(head, "[INFO]"))
      return Weight::quiet;
    return current;
  }
  if (line.starts_with("---- Minecraft Crash Report") || line.starts_with("Exception in thread")) return Weight::loud;
  // The JVM's own fatal error banner and warnings, written to its output between the game's records.
  if (line.starts_with('#') || contains(line, " VM warning: ")) return Weight::unknown;
  return current;
}

std::vector<Weight> record_weights(std::span<const std::string> lines) {
  std::vector<Weight> weights(lines.size(), Weight::unknown);
  Weight current = Weight::unknown;
  for (std::size_t i = 0; i < lines.size(); ++i) weights[i] = current = next_weight(current, lines[i]);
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
constexpr Phrase kIncompatibleMods[] = {{"Incompatible mods found"},
                                        {"Incompatible mod set"},
                                        {"Unhandled error involving mod"},
                                        {"Dependency for mod '", "valid options"},
                                        {"Dependency for {", "QuiltModOption '"}};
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
    {"Missing mandatory dependencies: "},  // Forge 1.18 before the fuller wording
    {"Error during pre-loading phase"},
    {"Some of your mods are incompatible"},
    {"Could not execute entrypoint stage"},
    {"Error creating Mixin config"},
    {"Exception in thread \"main\""},  // also Fabric's "Uncaught exception in thread "main""
    {"Exception in thread \"Render thread\""},
    {"Unhandled game exception"},       // the game's own main, when what it runs throws
    {"Unhandled error involving mod"},  // Quilt's resolution failures
    {"Unhandled solver error involving"},
    {"Dependency for mod '", "valid options"},  // Quilt 0.17: "... on beta versions [>=1] (0 valid options, ...)"
    {"Dependency for {", "QuiltModOption '"},
    {"ModSolvingException"},
    {"does not wish to run in Minecraft version"},  // FML 1.7 to 1.12
    {"Mod loading has failed"},
    {"Failed to complete lifecycle event"},  // Forge 1.13 to 1.16: a mod failed in a loading phase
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
    {"Fatal errors were detected during the transition from"},  // "... Loading cannot continue"
    {"DuplicateModsFoundException"},
    {"the game will display an error screen and halt"},
    {"Found duplicate mods"},
    {"Found a duplicate mod"},
    {"Duplicate versions for mod ID"},
    {"Duplicate mod ID: "},
    {"needs language provider"},
    {"java.lang.module.ResolutionException"},
};

// What a graphics driver says when the card ran out of memory (OpenGL's debug output, at any level): at the end of a
// log that stops without "Stopping!", the game died of it.
constexpr Phrase kDriverOutOfMemory[] = {{"GL_OUT_OF_MEMORY"}, {"out of memory error"}};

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

// Errors the game does not recover from, whatever it logs after them: the heap ran out, or the JVM itself failed.
constexpr Phrase kFatalErrors[] = {{"OutOfMemoryError"},
                                   {"A fatal error has been detected by the Java Runtime Environment"},
                                   {"insufficient memory for the Java Runtime Environment"}};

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

// Whether a record's first line is chat: on a client "[12:00:00] [Render thread/INFO]: [CHAT] <Steve> ...", on a
// server "[Server thread/INFO]: <Steve> ...". What players write tells nothing of the game, whatever words they use.
bool next_chat(bool current, std::string_view raw) {
  constexpr std::string_view kChatMarks[] = {"[CHAT]", "]: <", ") <", "[Not Secure] <"};
  const std::string_view line = trim_start(raw);
  if (!line.starts_with('[')) return current;
  const std::string_view head = line.substr(0, 200);
  return std::any_of(std::begin(kChatMarks), std::end(kChatMarks),
                     [&](std::string_view mark) { return contains(head, mark); });
}

// Which lines belong to a chat record, the record's first line and the lines that continue it.
std::vector<bool> chat_records(std::span<const std::string> lines) {
  std::vector<bool> chat(lines.size(), false);
  bool current = false;
  for (std::size_t i = 0; i < lines.size(); ++i) chat[i] = current = next_chat(current, lines[i]);
  return chat;
}

// Whether a line outside the chat, in a record of this weight, tells of a crash or a failed start.
bool failure_line(std::string_view line, Weight weight) {
  if (crash_banner(line)) return true;
  return weight != Weight::quiet && fatal_text(line);
}

// The mod loader a log or crash report names in its own start-up lines.
enum class Loader { fabric, quilt, forge, neoforge };

std::string_view loader_name(Loader loader) {
  switch (loader) {
    case Loader::fabric: return "Fabric";
    case Loader::quilt: return "Quilt";
    case Loader::forge: return "Forge";
    case Loader::neoforge: return "NeoForge";
  }
  return {};
}

// The loader a line names as the one that runs the game: its launch line, its launch target or arguments, the
// crash report's brand. None for a line that only mentions one (a mod's package, a port of another loader's API).
std::optional<Loader> loader_named(std::string_view line) {
  static constexpr std::pair<std::string_view, Loader> kMarks[] = {
      {"with Quilt Loader", Loader::quilt},
      {"Loading for game Minecraft", Loader::fabric},  // Fabric before 0.12
      {"Client brand changed to 'quilt'", Loader::quilt},
      {"--fml.neoForgeVersion", Loader::neoforge},
      {"NeoForge mod loading", Loader::neoforge},
      {"Launching target 'neoforge", Loader::neoforge},
      {"Client brand changed to 'neoforge'", Loader::neoforge},
      {"--fml.forgeVersion", Loader::forge},
      {"Forge Mod Loader version", Loader::forge},
      {"Forge mod loading, version", Loader::forge},
      {"MinecraftForge v", Loader::forge},
      {"Client brand changed to 'forge'", Loader::forge},
      {"Client brand changed to 'fml,forge'", Loader::forge},
      {"with Fabric Loader", Loader::fabric},
      {"Client brand changed to 'fabric'", Loader::fabric},
      // The loaders' own failures, in a log that lost its first lines.
      {"org.quiltmc.loader.impl.", Loader::quilt},
      // Quilt's solver: the Fabric Loader it provides, and its own mod options.
      {"from mod 'quilt_loader'", Loader::quilt},
      {"QuiltModOption '", Loader::quilt},
      {"net.fabricmc.loader.impl.", Loader::fabric},
      {"net.fabricmc.loader.discovery.", Loader::fabric},
      {"net.neoforged.fml.", Loader::neoforge},
  };
  for (const auto& [mark, loader] : kMarks)
    if (contains(line, mark)) return loader;
  return std::nullopt;
}

// The loader the text names first, none when it names none.
std::optional<Loader> loader_of(std::string_view text) {
  for (std::string_view line : split_lines(text))
    if (const auto loader = loader_named(line)) return loader;
  return std::nullopt;
}

// Lines that only a game that finished loading writes: the sound engine and the texture atlases at the end of the
// client's first resource load, a server's world (after its mods and plugins), FML 1.7 to 1.12's last loading line;
// and a world being played, saved or stopped, which is all a log holds that began at midnight in a running game (the
// game starts a new latest.log each day).
constexpr std::string_view kLoadedMarks[] = {"Sound engine started",
                                             "-atlas",
                                             "Done (",
                                             "Preparing level",
                                             "Forge Mod Loader has successfully loaded",
                                             "Stopping!",
                                             "joined the game",
                                             "logged in with entity id",
                                             "Saving chunks for level",
                                             "All chunks are saved",
                                             "Stopping server"};

// A line of a log, numbered from 1, as evidence names it; a line read after a part of the log that was left out
// has no number a player could find.
struct Mark {
  std::size_t line = 0;
  std::string text;
  bool numbered = true;
};

// The time of day a line's record opens with, in seconds ("[12:30:00]", "[12:30:00.123]", "[17Dec2026 12:30:00.123]");
// none for a line that shows no time of its own, such as a stack trace's or the JVM's.
std::optional<int> record_time_of_day(std::string_view line) {
  line = trim_start(line);
  if (!line.starts_with('[')) return std::nullopt;
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = line.substr(1, close - 1);
  for (std::size_t at = 0; at + 8 <= inside.size(); ++at) {
    if (!starts_with_pattern(inside.substr(at), "##:##:##")) continue;
    const auto two = [&](std::size_t from) { return (inside[from] - '0') * 10 + (inside[from + 1] - '0'); };
    return two(at) * 3600 + two(at + 3) * 60 + two(at + 6);
  }
  return std::nullopt;
}

// A streaming reading of one log, line by line in one pass and bounded memory: what decides a verdict (the first
// line of each kind of evidence), the loader, whether loading finished, and the text the report is made of (the
// record that decided, with what follows it, and the log's last lines). Chat never counts, and a failure text counts
// only in an ERROR or FATAL record (with the lines that continue it, a stack trace) or outside any record (the JVM's
// and the loaders' own output): a mod that logs such words as information or a warning went on.
class LogScan {
 public:
  explicit LogScan(std::size_t tail_lines = kTailLines) : tail_lines_(tail_lines) {}

  void add(std::string_view line) {
    ++count_;
    weight_ = next_weight(weight_, line);
    chat_ = next_chat(chat_, line);
    if (info_report_ && trim_start(line).starts_with('[')) info_report_ = false;
    keep(line);
    if (!first_time && count_ <= kFirstTimeLines) first_time = record_time_of_day(line);
    // Loaders name themselves among the first lines; a log that lost them names one in its failure, near its end.
    if (!loader && !chat_ && (count_ <= kLoaderLines || weight_ != Weight::quiet)) loader = loader_named(line);
    // Players chat only in a game that has loaded.
    if (chat_) {
      loaded = true;
      return;
    }
    if (!loaded && std::any_of(std::begin(kLoadedMarks), std::end(kLoadedMarks),
                               [&](std::string_view mark) { return contains(line, mark); }))
      loaded = true;
    if (jvm_file_next_) {
      jvm_file_next_ = false;
      const std::string_view named = trim(trim_start(line).substr(trim_start(line).starts_with('#') ? 1 : 0));
      if (!named.empty()) jvm_error_file = std::string(named);
    }
    if (contains(line, "# An error report file with more information is saved as:")) jvm_file_next_ = true;
    if (pending_banner_) {
      // Old Forge prints a whole crash report on purpose at start, to log the computer's specs.
      if (contains(line, "Description: Loading screen debug info") || contains(line, "THIS IS NOT A ERROR")) {
        pending_banner_.reset();
        info_report_ = true;
      } else if (--pending_left_ == 0) {
        confirm_banner();
      }
    }
    if (contains(line, "#@!@# Game crashed!")) found(banner, EvidenceKind::crash_banner, line);
    // The game logs this at INFO as it writes a crash report (1.18 and later).
    if (!crash_prepared && !info_report_ && contains(line, "Preparing crash report with UUID"))
      crash_prepared = mark(line);
    if (holds_any(line, kDriverOutOfMemory)) driver_memory = mark(line);
    if (contains(line, "---- Minecraft Crash Report ----") && !banner && !pending_banner_) {
      pending_banner_ = mark(line);
      pending_left_ = kDescriptionLines;
    }
    if (!stopping && contains(line, "Stopping!")) stopping = mark(line);
    // An uncaught exception may be logged as information (a loader's parse error in mod discovery): it counts only
    // for a log that ends before the game finished loading.
    if (!exception && !info_report_ && error_line(line)) exception = mark(line);
    if (weight_ == Weight::quiet || info_report_) return;
    if (holds_any(line, kFatalErrors)) found(fatal, EvidenceKind::fatal_error, line);
    // Once the game has quit, what its shutdown hooks log does not undo the quit.
    if (stopping) return;
    if (failed_start_text(line))
      found(failed_start, EvidenceKind::failed_start, line);
    else if (fatal_text(line))
      found(failure, EvidenceKind::failure, line);
  }

  // Ends the reading: a crash report's head near the end still counts.
  void finish() {
    if (pending_banner_) confirm_banner();
  }

  // A part of the log is left out here: the record a line continues is unknown, and lines read from now on have no
  // number.
  void gap() {
    finish();
    weight_ = Weight::unknown;
    chat_ = false;
    info_report_ = false;
    jvm_file_next_ = false;
    recent_.clear();
    numbered_ = false;
  }

  std::size_t lines() const { return count_; }
  // The log's last line, numbered; none for an empty log.
  std::optional<Mark> last_line() const {
    if (tail_.empty()) return std::nullopt;
    return Mark{count_, tail_.back(), numbered_};
  }

  // The lines the report reads: the record that decided and what follows it, when it lies above the last lines,
  // then the last lines.
  std::vector<std::string> text_lines() const {
    std::vector<std::string> lines;
    const std::size_t tail_from = count_ - tail_.size() + 1;
    if (!excerpt_.empty() && excerpt_from_ < tail_from) {
      for (std::size_t i = 0; i < excerpt_.size() && excerpt_from_ + i < tail_from; ++i) lines.push_back(excerpt_[i]);
    }
    lines.insert(lines.end(), tail_.begin(), tail_.end());
    return lines;
  }

  std::optional<Mark> banner, failed_start, stopping, failure;
  std::optional<Mark> fatal;           // an error the game does not recover from, even when "Stopping!" follows
  std::optional<Mark> crash_prepared;  // the game began writing a crash report
  std::optional<Mark> driver_memory;   // the last message of a graphics driver out of memory

  // Whether the log ends soon after a graphics driver ran out of memory, with no "Stopping!" after it.
  bool ends_after_driver_memory() const {
    constexpr std::size_t kEndLines = 40;
    return driver_memory && count_ - driver_memory->line < kEndLines &&
           (!stopping || stopping->line < driver_memory->line);
  }
  std::optional<Mark> exception;  // the first line outside chat that names an exception
  std::optional<int> first_time;  // the time of day of the log's first record: when the run began to log
  std::optional<Loader> loader;
  std::optional<std::string> jvm_error_file;  // where the JVM says it wrote its crash log
  bool loaded = false;

 private:
  static constexpr std::size_t kTailLines = 1500;
  static constexpr std::size_t kTailBytes = std::size_t{4} << 20;
  static constexpr std::size_t kExcerptLines = 400;
  static constexpr std::size_t kExcerptBytes = std::size_t{1} << 20;
  static constexpr std::size_t kRecentLines = 40;
  static constexpr std::size_t kLoaderLines = 5000;
  static constexpr std::size_t kFirstTimeLines = 200;
  // A crash report's description comes a few lines after its head (head, joke, blank, time, description).
  static constexpr int kDescriptionLines = 8;

  enum class Rank { none, failure, decisive };

  Mark mark(std::string_view line) const { return Mark{count_, std::string(line), numbered_}; }

  void confirm_banner() {
    Mark mark = std::move(*pending_banner_);
    pending_banner_.reset();
    if (banner) return;
    banner = std::move(mark);
    start_excerpt(Rank::decisive, banner->line);
  }

  void found(std::optional<Mark>& slot, EvidenceKind kind, std::string_view line) {
    if (slot) return;
    slot = mark(line);
    start_excerpt(kind == EvidenceKind::failure ? Rank::failure : Rank::decisive, count_);
  }

  // The excerpt begins at the first line of the record that holds the evidence, as far back as the recent lines
  // reach, and a stronger kind of evidence takes it over from a weaker one.
  void start_excerpt(Rank rank, std::size_t line) {
    if (rank <= excerpt_rank_) return;
    excerpt_rank_ = rank;
    excerpt_.clear();
    excerpt_bytes_ = 0;
    std::size_t first = recent_.size();
    const std::size_t back = count_ - line;  // lines of recent_ after the evidence's own
    if (back >= recent_.size()) return;
    first = recent_.size() - 1 - back;
    while (first > 0 && !trim_start(recent_[first]).starts_with('[')) --first;
    excerpt_from_ = count_ - (recent_.size() - 1 - first);
    for (std::size_t i = first; i < recent_.size(); ++i) {
      excerpt_bytes_ += recent_[i].size();
      excerpt_.push_back(recent_[i]);
    }
  }

  void keep(std::string_view line) {
    if (excerpt_rank_ != Rank::none && !excerpt_.empty() && excerpt_.size() < kExcerptLines &&
        excerpt_bytes_ + line.size() <= kExcerptBytes) {
      excerpt_bytes_ += line.size();
      excerpt_.emplace_back(line);
    }
    recent_.emplace_back(line);
    if (recent_.size() > kRecentLines) recent_.pop_front();
    tail_.emplace_back(line);
    tail_bytes_ += line.size();
    while (tail_.size() > tail_lines_ || (tail_bytes_ > kTailBytes && tail_.size() > 1)) {
      tail_bytes_ -= tail_.front().size();
      tail_.pop_front();
    }
  }

  std::size_t tail_lines_;
  std::size_t count_ = 0;
  Weight weight_ = Weight::unknown;
  bool chat_ = false;
  bool info_report_ = false;  // inside a crash report printed as information
  bool jvm_file_next_ = false;
  bool numbered_ = true;
  std::optional<Mark> pending_banner_;
  int pending_left_ = 0;
  std::deque<std::string> recent_;
  std::deque<std::string> tail_;
  std::size_t tail_bytes_ = 0;
  Rank excerpt_rank_ = Rank::none;
  std::vector<std::string> excerpt_;
  std::size_t excerpt_from_ = 0;
  std::size_t excerpt_bytes_ = 0;
};

// The most bytes of one line a log reading holds; the rest of a longer line is skipped.
constexpr std::size_t kLogLineMaxBytes = 64 * 1024;

}  // namespace

std::vector<LogRange> log_read_ranges(std::uint64_t size) {
  if (size <= kLogHeadBytes + kLogTailBytes) return {LogRange{0, size}};
  return {LogRange{0, kLogHeadBytes}, LogRange{size - kLogTailBytes, size}};
}

namespace {

// Reads a regular file line by line into the scan, in pieces, as the game's output is read: bytes that are not UTF-8
// (a chat line in a Windows code page) become U+FFFD, a "\r" before the line break is dropped. Only the ranges of
// log_read_ranges are read: the head up to its last whole line, the tail from its first line break, with a gap in
// the scan between them. False when it cannot be opened or read.
bool stream_log(const fs::path& path, LogScan& scan) {
  auto file = open_regular_file(path, Links::refuse);
  if (!file) return false;
  const int fd = file->fd.get();
  const std::vector<LogRange> ranges = log_read_ranges(file->size);
  std::vector<char> buffer(std::size_t{256} << 10);
  std::string held;
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const LogRange range = ranges[r];
    const bool cut_head = r + 1 < ranges.size();  // its last line may run on into the part left out
    bool skipping = r > 0;                        // the tail's first line began in the part left out
    if (r > 0) scan.gap();
    held.clear();
    const auto emit = [&] {
      if (!held.empty() && held.back() == '\r') held.pop_back();
      scan.add(lossy_utf8_text(held));
      held.clear();
    };
    if (::lseek(fd, static_cast<off_t>(range.from), SEEK_SET) < 0) return false;
    std::uint64_t left = range.to - range.from;
    while (left > 0) {
      const ssize_t n =
          ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      left -= static_cast<std::uint64_t>(n);
      std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        const std::size_t newline = chunk.find('\n');
        const std::string_view piece = chunk.substr(0, newline);
        if (!skipping) held.append(piece.substr(0, kLogLineMaxBytes - std::min(held.size(), kLogLineMaxBytes)));
        if (newline == std::string_view::npos) break;
        if (!skipping) emit();
        skipping = false;
        chunk.remove_prefix(newline + 1);
      }
    }
    if (!held.empty() && !skipping && !cut_head) emit();
  }
  scan.finish();
  return true;
}

// What the launcher knows of how a run ended: nothing for a look at files alone.
struct RunFacts {
  bool known = false;  // the launcher saw this run end
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  bool stopped = false;
};

// The name of the signals that end a game, with their number.
std::string signal_text(std::int32_t signal) {
  static constexpr std::pair<std::int32_t, std::string_view> kNames[] = {
      {1, "SIGHUP"}, {2, "SIGINT"},  {4, "SIGILL"},   {6, "SIGABRT"},  {7, "SIGBUS"},
      {8, "SIGFPE"}, {9, "SIGKILL"}, {11, "SIGSEGV"}, {13, "SIGPIPE"}, {15, "SIGTERM"}};
  for (const auto& [number, name] : kNames)
    if (number == signal) return fmt::format("{} ({})", name, number);
  return fmt::format("{}", signal);
}

// What the head of a JVM crash log says went wrong: the line under its fatal error banner ("SIGSEGV (0xb) at
// pc=..."), or why it had to stop ("There is insufficient memory ..."); empty when it says neither.
std::string_view jvm_failure_line(std::string_view jvm_text) {
  bool banner = false;
  for (std::string_view line : split_lines(jvm_text.substr(0, 4096))) {
    if (!line.starts_with('#')) continue;
    const std::string_view text = trim(line.substr(1));
    if (text.starts_with("There is insufficient memory")) return text;
    if (text.starts_with("A fatal error has been detected")) {
      banner = true;
      continue;
    }
    if (banner && !text.empty()) return text;
  }
  return {};
}

// The error of the record that decided a verdict, whose line reads `decided` (masked, trimmed): the first line of
// that record, from the deciding one on, that names an exception or error, else the deciding line itself; none when
// no line reads so. What the game logged elsewhere (a shutdown's errors, an earlier warning) is not the cause.
std::optional<std::string_view> record_error(std::span<const std::string> lines, std::string_view decided) {
  if (decided.empty()) return std::nullopt;
  const auto at = [&](bool masked) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = trim(lines[i]);
      if (masked ? redact(line) == decided : line == decided) return i;
    }
    return std::nullopt;
  };
  auto found = at(false);
  if (!found) found = at(true);
  if (!found) return std::nullopt;
  // A record's stack trace fits in this many lines; its cause is near its head.
  constexpr std::size_t kRecordLines = 80;
  for (std::size_t j = *found; j < lines.size() && j < *found + kRecordLines; ++j) {
    if (j > *found && trim_start(lines[j]).starts_with('[')) break;
    if (error_line(lines[j])) return trim(lines[j]);
  }
  return trim(lines[*found]);
}

// A deciding line that introduces what follows ("Missing or unsupported mandatory dependencies:") says it with the
// line after it, when that continues its record.
std::string with_what_it_introduces(std::span<const std::string> lines, std::string_view line) {
  std::string text(line);
  if (!line.ends_with(':')) return text;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (trim(lines[i]) != line) continue;
    const std::string_view next = trim(lines[i + 1]);
    if (!next.empty() && !trim_start(lines[i + 1]).starts_with('[')) {
      text += ' ';
      text += next;
    }
    break;
  }
  return text;
}

std::string make_summary(const RunFacts& facts, const RunEvidence& decided,
                         std::span<const std::string_view> crash_lines, std::span<const std::string> lines,
                         std::string_view jvm_text) {
  const EvidenceKind verdict = decided.kind;
  const std::optional<std::int32_t> exit_code = facts.code;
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
  // In a log, the error of the record that decided; else the first error of the last ERROR record, else one outside a
  // warning or an information record, else any; without a description, the first line that tells of a failed start
  // is better than none.
  std::string introduced;
  if (!error && (verdict == EvidenceKind::failed_start || verdict == EvidenceKind::failure ||
                 verdict == EvidenceKind::fatal_error))
    if ((error = record_error(lines, decided.text))) {
      introduced = with_what_it_introduces(lines, *error);
      error = introduced;
    }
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
  else if (verdict == EvidenceKind::ended_loading)
    // Neither an exit code nor a signal says more than the log: it stops before the game had finished loading.
    summary = "The game's log ends while the game was still loading, with no error written";
  else if (const std::string_view jvm = jvm_failure_line(jvm_text); !jvm.empty())
    summary = fmt::format("The Java VM crashed: {}", jvm);
  else if (facts.signal)
    summary = fmt::format("Minecraft was ended by signal {}", signal_text(*facts.signal));
  else if (exit_code)
    summary = fmt::format("Minecraft exited with code {}", *exit_code);
  else if (facts.known)
    summary = "Minecraft was terminated";
  else
    // A look at files alone knows no exit code.
    summary = "Minecraft crashed";
  return redact(summary);
}

std::vector<std::string> crash_suspects(std::span<const std::string_view> crash_lines) {
  std::vector<std::string> suspects;
  bool in_block = false;
  // The leading white space of the block's first mod line, npos until one is seen: a plain count, as GCC wrongly
  // warns that an optional here may be read unset.
  std::size_t mod_indent = std::string_view::npos;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Suspected Mod")) {
      in_block = true;
      mod_indent = std::string_view::npos;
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
    if (mod_indent == std::string_view::npos)
      mod_indent = indent;
    else if (indent > mod_indent)
      continue;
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

// The sound library the game plays through (OpenAL, as LWJGL ships it or the system's).
bool sound_library(std::string_view name) { return contains(name, "openal") || name.starts_with("soft_oal"); }

// Whether the JVM's crash log says the thread that crashed was one of its own compilers ("Current thread (0x...):
// JavaThread "C2 CompilerThread0" daemon ..."): a fault of that Java build, not of the game's code.
bool compiler_thread_crash(std::string_view jvm_text) {
  for (std::string_view line : split_lines(jvm_text.substr(0, 16 * 1024)))
    if (line.starts_with("Current thread")) return contains(line, "CompilerThread");
  return false;
}

// What a run left behind: the newest crash-report file and JVM crash log not older than its start, the game's log
// when the run wrote it and the run's own output, each read whole by a LogScan.
struct Evidence {
  std::optional<FoundFile> crash_file;
  std::optional<FoundFile> jvm_log;
  std::string crash_text;
  std::string jvm_text;              // the head of the JVM crash log, where it says what failed
  std::optional<fs::path> game_log;  // latest.log as listed, when the run wrote it
  LogScan log_scan;
  LogScan output_scan;
  // The lines the report reads: of the game's log, else of the output; both when only the output tells of a failure.
  std::vector<std::string> log;
  std::optional<Loader> loader;
};

// Whether a reading found a crash banner, a failed start or another failure.
bool tells_of_failure(const LogScan& scan) { return scan.banner || scan.fatal || scan.failed_start || scan.failure; }

// The hints are decided from what the verdict reads: the crash report and the head of the JVM crash log whole, and
// of the log only the lines outside chat in an ERROR or FATAL record (with the lines that continue it, a stack trace)
// or outside any record. A mod that logs failure words as information or a warning went on. The details a hint gives
// (which Java ran) may come from any line but chat, such as the loader's first information lines.
std::vector<std::string> crash_hints(const Evidence& evidence, const RunFacts& facts) {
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
    hints.emplace_back(fmt::format("{} found missing or incompatible mods. Open Mods to see dependency warnings.",
                                   evidence.loader ? loader_name(*evidence.loader) : "The mod loader"));
  if (holds_any(all, kMixinFailures))
    hints.emplace_back("A mod failed to patch the game, usually because it targets another Minecraft version.");
  if (auto java = java_too_old_hint(all, details)) hints.push_back(std::move(*java));
  // Its signs are the running Java's own exceptions (a field or method it lacks) in the bootstrap, which a launcher
  // prints to its output right after an information line of its own: they count wherever they stand outside chat.
  if (auto java = java_too_new_hint(details)) hints.push_back(std::move(*java));
  if (evidence.game_log && evidence.log_scan.ends_after_driver_memory())
    hints.emplace_back(
        "The graphics card ran out of memory. Lower the render distance, the resource packs' resolution or the shader "
        "settings, and update your GPU driver.");
  if (holds_any(all, kNoOpenGl))
    hints.emplace_back("The graphics driver does not support OpenGL. Update your GPU driver.");
  const std::string library = problematic_library(all);
  const bool driver_crash = graphics_driver_library(library);
  if (driver_crash) hints.emplace_back("The graphics driver crashed the game. Update your GPU driver.");
  const bool sound_crash = !driver_crash && sound_library(library);
  if (sound_crash)
    hints.emplace_back(
        "The sound library (OpenAL) crashed the game. Update or reinstall your sound driver, or choose another audio "
        "output device.");
  const bool compiler_crash = !driver_crash && !sound_crash && compiler_thread_crash(evidence.jvm_text);
  if (compiler_crash)
    hints.emplace_back(
        "The Java VM's own compiler crashed: a fault of this Java build, not of the game or a mod. Choose another Java "
        "for this instance in Instances → Settings.");
  // A JVM crash log that says why the VM stopped has its own hint above.
  if (evidence.jvm_log && !vm_memory && !driver_crash && !sound_crash && !compiler_crash)
    hints.emplace_back(
        "The Java VM itself crashed. This is often a graphics driver problem; updating the driver usually fixes it.");
  // The system's out-of-memory killer ends a process with SIGKILL, and nothing of the game can write why.
  if (facts.signal == 9 && !evidence.crash_file && !evidence.jvm_log)
    hints.emplace_back(
        "The system ended the game. When it runs out of memory it ends the largest program: lower the memory "
        "allocation in Instances → Settings or close other programs.");
  return hints;
}

// A JVM crash log the run's output names ("# An error report file with more information is saved as: ..."), for a
// JVM that wrote it outside the game folder (its -XX:ErrorFile, or the temporary folder when the game folder was not
// writable). Only a regular file named hs_err_pid{pid}.log (of the run's process, when known) and written since the
// start counts; a link is not followed.
// The times a run's files were written in: from its start to a little after its end (none when unknown).
struct RunWindow {
  fs::file_time_type start;
  std::optional<fs::file_time_type> end = std::nullopt;
  bool holds(fs::file_time_type time) const { return time >= start && (!end || time <= *end); }
};

std::optional<FoundFile> named_jvm_log(const std::optional<std::string>& named, std::optional<std::uint32_t> pid,
                                       const RunWindow& window) {
  if (!named) return std::nullopt;
  const fs::path path(*named);
  if (!path.is_absolute() || !is_jvm_crash_log(path)) return std::nullopt;
  if (pid && name_text(path.filename().native()) != fmt::format("hs_err_pid{}.log", *pid)) return std::nullopt;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error || !window.holds(time)) return std::nullopt;
  return FoundFile{path, path, time};
}

Evidence gather(const GameFolder& game, const RunWindow& window, std::span<const std::string> output,
                std::optional<std::uint32_t> pid) {
  Evidence evidence;
  for (const std::string& line : output) evidence.output_scan.add(line);
  evidence.output_scan.finish();
  evidence.crash_file = newest_entry(game, "crash-reports", &is_crash_report_file, window.start, window.end);
  evidence.jvm_log = newest_entry(game, "", &is_jvm_crash_log, window.start, window.end);
  if (!evidence.jvm_log) evidence.jvm_log = named_jvm_log(evidence.output_scan.jvm_error_file, pid, window);
  if (evidence.crash_file) evidence.crash_text = read_crash_text(evidence.crash_file->resolved).value_or(std::string());
  if (evidence.jvm_log) evidence.jvm_text = read_head(evidence.jvm_log->resolved, kJvmLogBytes);
  if (const auto latest = latest_log(game)) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(*latest, error);
    if (!error && window.holds(written) && stream_log(*latest, evidence.log_scan) && evidence.log_scan.lines() > 0)
      evidence.game_log = game.given / "logs" / "latest.log";
  }
  if (evidence.game_log) {
    evidence.log = evidence.log_scan.text_lines();
    // A failure that only the output tells of (a loader's failure on standard output beside a log without it).
    if (tells_of_failure(evidence.output_scan) && !tells_of_failure(evidence.log_scan)) {
      std::vector<std::string> output_lines = evidence.output_scan.text_lines();
      evidence.log.insert(evidence.log.end(), std::make_move_iterator(output_lines.begin()),
                          std::make_move_iterator(output_lines.end()));
    }
  } else {
    evidence.log = evidence.output_scan.text_lines();
  }
  evidence.loader = evidence.log_scan.loader ? evidence.log_scan.loader : evidence.output_scan.loader;
  if (!evidence.loader) evidence.loader = loader_of(evidence.crash_text);
  return evidence;
}

RunEvidence from_mark(EvidenceKind kind, const std::string& file, const Mark& mark) {
  return RunEvidence{kind, file,
                     mark.numbered ? std::optional<std::int64_t>(static_cast<std::int64_t>(mark.line)) : std::nullopt,
                     redact(trim(mark.text))};
}

// Seconds from the log's first record to a record at `time` of day, for a run shorter than a day: a time of day
// earlier than the first record's is the next day's. A record a few minutes before the first one (the output
// began a little earlier than the file) stays before it. Without a first time, the time of day itself.
int since_log_start(int time, std::optional<int> first) {
  constexpr int kDay = 24 * 3600;
  constexpr int kEarlier = 10 * 60;
  if (!first) return time;
  int since = ((time - *first) % kDay + kDay) % kDay;
  if (since > kDay - kEarlier) since -= kDay;
  return since;
}

// The one decision whether a run crashed, for a run that just ended and for every later look at it (from its
// record), and for a look at files alone (no exit code known). The first row that applies decides:
//
//   | evidence                                                              | verdict                       |
//   |-----------------------------------------------------------------------|-------------------------------|
//   | 0. the player's Stop ended the run                                    | none                          |
//   | 1. a crash-report file or JVM crash log written during the run, or    | crash, whatever the log and   |
//   |    the crash handler's banner in the log or the output                | the exit code                 |
//   | 2. an error the game does not recover from (out of memory, the JVM's  | crash, whatever follows it    |
//   |    own) at ERROR or FATAL or outside any record                       |                               |
//   | 3. a loader's failed start in the log or the output, before any       | crash, even when "Stopping!"  |
//   |    "Stopping!"                                                        | follows (an error screen)     |
//   | 4. the log or the output reached "Stopping!"                          | clean, whatever follows it    |
//   | 5. a signal, or an exit code other than 0                             | crash                         |
//   | 6. a failure text at ERROR or FATAL (or in a stack trace under one)   | crash                         |
//   |    or outside any record, before any "Stopping!"                      |                               |
//   | 7. exit code 0 or none known: the run's log ends while the game was   | crash ("ends while loading"); |
//   |    loading (no "Stopping!")                                           | otherwise clean               |
//
// A word in an INFO or WARN record never decides alone, and chat never counts. The output is read whole, the log's
// head and tail.
RunEvidence decide(const RunFacts& facts, const Evidence& evidence) {
  if (facts.stopped) return RunEvidence{EvidenceKind::stopped, std::nullopt, std::nullopt, {}};
  if (evidence.crash_file)
    return RunEvidence{EvidenceKind::crash_report, path_display(evidence.crash_file->path), std::nullopt, {}};
  if (evidence.jvm_log)
    return RunEvidence{EvidenceKind::jvm_crash_log, path_display(evidence.jvm_log->path), std::nullopt,
                       std::string(jvm_failure_line(evidence.jvm_text))};
  const std::string log_name = evidence.game_log ? path_display(*evidence.game_log) : std::string();
  // Once the game's log reached "Stopping!", a failure on the output counts only where the output shows it came
  // before that: its own "Stopping!" follows it, or its line's time is earlier than the log's "Stopping!". The game
  // had quit, and what its shutdown hooks print (on the error stream, with no time) does not undo that.
  const bool log_quit = evidence.game_log && evidence.log_scan.stopping;
  const auto before_log_quit = [&](const Mark& mark) {
    const auto at = record_time_of_day(mark.text);
    const auto quit = log_quit ? record_time_of_day(evidence.log_scan.stopping->text) : std::nullopt;
    if (!at || !quit) return false;
    // Times of day wrap at midnight: each counts from the log's first record, so a run that logs across midnight
    // keeps its order.
    const auto since_start = [&](int time) { return since_log_start(time, evidence.log_scan.first_time); };
    return since_start(*at) < since_start(*quit);
  };
  const auto in_logs = [&](std::optional<Mark> LogScan::*slot, EvidenceKind kind,
                           bool after_quit = true) -> std::optional<RunEvidence> {
    if (evidence.game_log && evidence.log_scan.*slot) return from_mark(kind, log_name, *(evidence.log_scan.*slot));
    if (evidence.output_scan.*slot &&
        (after_quit || !log_quit || evidence.output_scan.stopping || before_log_quit(*(evidence.output_scan.*slot))))
      return from_mark(kind, "output", *(evidence.output_scan.*slot));
    return std::nullopt;
  };
  if (auto found = in_logs(&LogScan::banner, EvidenceKind::crash_banner)) return std::move(*found);
  if (auto found = in_logs(&LogScan::fatal, EvidenceKind::fatal_error)) return std::move(*found);
  if (auto found = in_logs(&LogScan::failed_start, EvidenceKind::failed_start, false)) return std::move(*found);
  if (auto found = in_logs(&LogScan::stopping, EvidenceKind::stopping)) return std::move(*found);
  // Without "Stopping!": the game began a crash report, or the log ends as the graphics driver ran out of memory.
  if (auto found = in_logs(&LogScan::crash_prepared, EvidenceKind::crash_banner)) return std::move(*found);
  if (evidence.game_log && evidence.log_scan.ends_after_driver_memory())
    return from_mark(EvidenceKind::fatal_error, log_name, *evidence.log_scan.driver_memory);
  if (facts.signal) return RunEvidence{EvidenceKind::signal, std::nullopt, std::nullopt, signal_text(*facts.signal)};
  if (facts.code && *facts.code != 0)
    return RunEvidence{EvidenceKind::exit_code, std::nullopt, std::nullopt, std::to_string(*facts.code)};
  if (auto found = in_logs(&LogScan::failure, EvidenceKind::failure, false)) return std::move(*found);
  // A game that ends before it finished loading, with no "Stopping!" and nothing else said, did not start: a code of
  // 0 tells no more than none. The evidence is its first exception, else the last line it wrote.
  if ((!facts.code || *facts.code == 0) && evidence.game_log && !evidence.log_scan.loaded) {
    if (evidence.log_scan.exception)
      return from_mark(EvidenceKind::ended_loading, log_name, *evidence.log_scan.exception);
    if (const auto last = evidence.log_scan.last_line()) return from_mark(EvidenceKind::ended_loading, log_name, *last);
  }
  return RunEvidence{};
}

bool is_crash(const RunEvidence& evidence) {
  switch (evidence.kind) {
    case EvidenceKind::none:
    case EvidenceKind::stopped:
    case EvidenceKind::stopping: return false;
    default: return true;
  }
}

// Summary, suspects and hints come from the evidence alone, so the report on a run and a later look at the same
// files agree; the log tail is what the caller gives.
CrashReport report_on(const RunFacts& facts, const Evidence& evidence, const RunEvidence& verdict,
                      std::span<const std::string> lines, std::int64_t at) {
  const std::vector<std::string_view> crash_lines = split_lines(evidence.crash_text);
  CrashReport report;
  report.exit_code = facts.code;
  report.summary = make_summary(facts, verdict, crash_lines, evidence.log, evidence.jvm_text);
  if (evidence.crash_file) report.crash_report = path_display(evidence.crash_file->path);
  if (evidence.jvm_log) report.jvm_crash_log = path_display(evidence.jvm_log->path);
  report.suspects = crash_suspects(crash_lines);
  const std::size_t tail_from = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  report.log_tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(tail_from), lines.end());
  report.hints = crash_hints(evidence, facts);
  report.at = at;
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

std::chrono::system_clock::time_point from_millis(std::int64_t millis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

std::int64_t to_millis(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

RunFacts facts_of(const RunRecord& record) {
  return RunFacts{record.watched, record.exit_code, record.signal, record.stopped};
}

// When the launcher last started the instance's game (the instance record's last_played, whole seconds taken just
// after the game's process was created); none when the record or its time is missing.
std::optional<std::chrono::system_clock::time_point> last_started(const InstanceDir& dir) {
  const auto record = load_instance(dir);
  if (!record || !record->last_played) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(*record->last_played));
}

// Whether the game folder holds a log, crash-report file or JVM crash log written after the recorded run ended: a
// run the launcher did not see (started elsewhere) came after it.
bool written_after(const GameFolder& game, const RunRecord& record) {
  // File times and the launcher's clock may differ by a little; a file of the run is written before its end.
  const fs::file_time_type after = file_time(from_millis(record.ended_ms)) + kEndSlack;
  if (newest_entry(game, "crash-reports", &is_crash_report_file, after)) return true;
  if (newest_entry(game, "", &is_jvm_crash_log, after)) return true;
  if (const auto latest = latest_log(game)) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(*latest, error);
    if (!error && written >= after) return true;
  }
  return false;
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
  const RunFacts facts{true, exit_code, std::nullopt, false};
  const Evidence evidence = gather(game_folder(game_dir), RunWindow{file_time(start)}, lines, std::nullopt);
  const RunEvidence verdict = decide(facts, evidence);
  if (!is_crash(verdict)) return std::nullopt;
  return report_on(facts, evidence, verdict, lines, unix_seconds(clock));
}

namespace {

RunJudgement judge(const InstanceDir& dir, const RunRecord& record, const ContentReaders& content, bool bounded) {
  const RunFacts facts = facts_of(record);
  RunWindow window{file_time(from_millis(record.started_ms))};
  if (bounded) window.end = file_time(from_millis(record.ended_ms)) + kEndSlack;
  const Evidence evidence = gather(game_folder(dir.game()), window, record.launch_log, record.pid);
  RunJudgement judgement;
  judgement.evidence = decide(facts, evidence);
  if (!is_crash(judgement.evidence)) return judgement;
  const std::span<const std::string> lines =
      record.launch_log.empty() ? std::span<const std::string>(evidence.log) : std::span(record.launch_log);
  CrashReport report = report_on(facts, evidence, judgement.evidence, lines, record.ended_ms / 1000);
  name_culprits(report, evidence, dir, content);
  judgement.report = std::move(report);
  return judgement;
}

}  // namespace

RunJudgement judge_run(const InstanceDir& dir, const RunRecord& record, const ContentReaders& content) {
  return judge(dir, record, content, true);
}

RunEnd end_run(const InstanceDir& dir, RunRecord& record, const ContentReaders& content) {
  RunJudgement judgement = judge_run(dir, record, content);
  record.crashed = judgement.report.has_value();
  record.evidence = std::move(judgement.evidence);
  record.report = judgement.report;
  RunEnd end{std::move(judgement.report), std::nullopt};
  if (auto written = write_run_record(dir, record); !written) {
    end.unsaved = fmt::format(
        "The launcher could not save this run's record ({}), so a later look judges it from the game's files alone.",
        redact(written.error().display()));
    if (end.report) end.report->hints.push_back(*end.unsaved);
  }
  return end;
}

std::optional<CrashReport> finish_run(const InstanceDir& dir, RunRecord& record, const ContentReaders& content) {
  return end_run(dir, record, content).report;
}

RunRecord run_record_of(std::optional<std::int32_t> exit_code, std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point end, std::span<const std::string> lines) {
  RunRecord record;
  record.started_ms = to_millis(start);
  record.ended_ms = to_millis(end);
  record.exit_code = exit_code;
  record.launch_log = bounded_launch_log(lines);
  return record;
}

std::optional<CrashReport> analyze_run(const InstanceDir& dir, std::optional<std::int32_t> exit_code,
                                       std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                       const ContentReaders& content, const Clock& clock) {
  // Its end is the clock's, which need not be the files' own: their times are not bounded by it.
  return judge(dir, run_record_of(exit_code, start, clock.wall_now(), lines), content, false).report;
}

namespace {

// The answer a record gives: the report kept at the run's end; a record made before reports were kept is judged
// again.
std::optional<CrashReport> recorded_answer(const InstanceDir& dir, const RunRecord& record,
                                           const ContentReaders& content) {
  if (record.report || !record.crashed) return record.report;
  return judge_run(dir, record, content).report;
}

// A crash-report file counts for the run of latest.log only while that log ends soon after it: a game that crashes
// writes the report and stops. A log that went on well after it is of a later run.
constexpr auto kCrashOutlived = std::chrono::seconds(60);

// What a look at files alone says of a run the launcher started but has no record of (no launcher watched its end,
// or its record could not be written).
constexpr std::string_view kUnrecordedHint =
    "No exit code was seen for this run: the launcher has no record of its end, so it was judged from the game's "
    "files alone.";

// The judgement of the last run from the game folder's files alone, with no exit code: the files written since
// `not_before` (the launcher's last start of the game when `start_known`, else the end of the last recorded run, or
// none), the newest evidence deciding where the run's start is not known.
RunJudgement judge_files(const InstanceDir& dir, const GameFolder& game, std::optional<fs::file_time_type> not_before,
                         bool start_known, const ContentReaders& content, const Clock& clock) {
  auto crash_file = newest_entry(game, "crash-reports", &is_crash_report_file, not_before);
  const auto latest = latest_log(game);
  std::optional<fs::file_time_type> log_written;
  if (latest) {
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(*latest, error);
    if (!error && (!not_before || written >= *not_before)) log_written = written;
  }
  // A crash-report file a later run's log outlived is of an earlier run: the files after it decide.
  if (!start_known && crash_file && log_written && *log_written > crash_file->time + kCrashOutlived) {
    not_before = crash_file->time + std::chrono::nanoseconds(1);
    crash_file.reset();
  }
  // A JVM crash writes no crash report and leaves latest.log without a word of it; its log tells of the last run
  // when the game wrote nothing after it.
  std::optional<FoundFile> jvm_log;
  if (!crash_file) {
    std::optional<fs::file_time_type> jvm_after = not_before;
    if (log_written && (!jvm_after || *log_written > *jvm_after)) jvm_after = log_written;
    jvm_log = newest_entry(game, "", &is_jvm_crash_log, jvm_after);
  }
  // The run began before the files it left: a second before the crash-report file or JVM crash log (not before the
  // time known to bound it); else its files are latest.log alone, so that a JVM crash log older than it is not taken
  // for this run's; else the time known.
  const auto bounded = [&](fs::file_time_type time) { return not_before && *not_before > time ? *not_before : time; };
  const fs::file_time_type start = crash_file    ? bounded(crash_file->time - std::chrono::seconds(1))
                                   : jvm_log     ? bounded(jvm_log->time - std::chrono::seconds(1))
                                   : log_written ? *log_written
                                   : not_before  ? *not_before
                                                 : file_time(std::chrono::system_clock::time_point{});
  const RunFacts facts;  // no exit code, no run the launcher saw end
  const Evidence evidence = gather(game, RunWindow{start}, {}, std::nullopt);
  RunJudgement judgement;
  judgement.evidence = decide(facts, evidence);
  if (!is_crash(judgement.evidence)) return judgement;
  CrashReport report = report_on(facts, evidence, judgement.evidence, evidence.log, unix_seconds(clock));
  name_culprits(report, evidence, dir, content);
  judgement.report = std::move(report);
  return judgement;
}

}  // namespace

std::optional<CrashReport> analyze_last_ended_run(const InstanceDir& dir, const ContentReaders& content) {
  const auto record = read_run_record(dir);
  if (!record) return std::nullopt;
  return recorded_answer(dir, *record, content);
}

std::optional<UnwatchedRun> record_unwatched_run(const InstanceDir& dir, const ContentReaders& content,
                                                 const Clock& clock) {
  if (game_runs_in_folder(dir)) return std::nullopt;
  const auto record = read_run_record(dir);
  const auto started = last_started(dir);
  // The launcher started a run after the recorded one ended, and no launcher saw that run end.
  if (!started || (record && to_millis(*started) <= record->ended_ms)) return std::nullopt;
  // The last start is a second early: the instance record holds whole seconds.
  RunJudgement judgement =
      judge_files(dir, game_folder(dir.game()), file_time(*started) - std::chrono::seconds(1), true, content, clock);
  if (judgement.report) judgement.report->hints.emplace_back(kUnrecordedHint);
  // Its verdict holds at every later look. A record that can't be written leaves the files to decide again next time.
  RunRecord found;
  found.started_ms = to_millis(*started);
  found.ended_ms = to_millis(clock.wall_now());
  found.watched = false;
  found.crashed = judgement.report.has_value();
  found.evidence = judgement.evidence;
  found.report = judgement.report;
  discard_result(write_run_record(dir, found), "the look still answers; the next one judges the files again");
  return UnwatchedRun{std::move(judgement.report)};
}

std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content, const Clock& clock) {
  // A running game's files tell of a run that has not ended: the last run that did answers.
  if (game_runs_in_folder(dir)) return analyze_last_ended_run(dir, content);
  if (auto unwatched = record_unwatched_run(dir, content, clock)) return std::move(unwatched->report);
  const GameFolder game = game_folder(dir.game());
  const auto record = read_run_record(dir);
  // The run the launcher recorded is the last one while nothing newer tells of another: its record answers.
  if (record && !written_after(game, *record)) return recorded_answer(dir, *record, content);
  std::optional<fs::file_time_type> not_before;
  if (record) not_before = file_time(from_millis(record->ended_ms)) + kEndSlack;
  return judge_files(dir, game, not_before, false, content, clock).report;
}

}  // namespace kavro
