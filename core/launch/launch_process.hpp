// Starting the game and following it to its end: the process with its output on pipes, one reader per stream
// (masking, log4j conversion, the launch log, readiness), a batcher handing lines on every 400 ms and the last ones
// as soon as the game is over, and an exit watcher woken by the process's end. Everything the run learns goes to a
// GameObserver: the last lines always before the exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/launch/command_line.hpp"

namespace kavro {

struct CrashReport;

struct GameStarted {
  std::uint32_t pid = 0;
};
struct GameReady {
  std::uint64_t millis = 0;
};
struct GameLog {
  std::vector<std::string> lines;
};
struct GameExited {
  std::optional<std::int32_t> code;
  std::shared_ptr<CrashReport> crash;  // none for a normal end or a stop
  std::uint64_t play_secs = 0;
  std::optional<std::string> notice{};  // what went wrong at the end beside the game, as the player reads it
};
using GameEventKind = std::variant<GameStarted, GameReady, GameLog, GameExited>;

// Called from the threads of a run, possibly at once; never while a lock of the run is held.
class GameObserver {
 public:
  virtual ~GameObserver() = default;
  virtual void on_event(GameEventKind event) = 0;
};

// The slot of the started process. The game leads a process group of its own (the game and whatever it starts). A
// stop while the game runs asks that group to end and, after the grace time, kills it. Once the game's own process
// has ended by itself, nothing is signalled: what it left behind (a browser or file manager it opened) is the
// player's, and what it still writes to the game's output is read and dropped until it lets go of it.
struct ChildSlot {
  std::mutex mutex;
  // The game's id while the launcher may still signal its group. After a stop it is collected only once no process
  // of the group is left, so the group's id cannot be reused while a kill may still follow; after an end by itself it
  // is collected at once, and nothing is signalled after that.
  std::optional<int> pid;
  int group = 0;
  bool ended = false;       // the game's own process has ended
  bool stopping = false;    // a stop signalled the group before the game's own process ended
  bool ending = false;      // the grace time of a stop runs
  bool group_gone = false;  // no process of a stopped game's group is left
  std::shared_ptr<Clock> clock;
  std::chrono::nanoseconds stop_grace{0};
  UniqueFd game_over;    // an event descriptor, readable once the game is over: the readers hand its output on
  CancelToken run_over;  // cancelled once the run has reported its end; ends the grace wait early
};

// Copies share the process and the flag.
struct GameProcess {
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> stopped;
  std::uint32_t pid = 0;
};

// What the launcher saw of a run's end, for its analysis.
struct GameEnd {
  std::optional<std::int32_t> code;    // as GameExited's: 128 plus the signal for a game a signal ended
  std::optional<std::int32_t> signal;  // the signal that ended the game's own process, when one did
  bool stopped = false;                // the player's Stop ended the run
  std::uint32_t pid = 0;
  std::filesystem::path game_dir;
  std::chrono::system_clock::time_point start;  // the wall time just before the process was created
  std::chrono::system_clock::time_point end;    // the wall time once its last output was read
  std::span<const std::string> lines;           // the last output lines, oldest first
};

// What the analysis of a finished run found: its crash report (none when it did not crash) and what the player must
// hear about the end beside it (the run's record could not be saved).
struct ExitVerdict {
  ExitVerdict(std::shared_ptr<CrashReport> crash = nullptr, std::optional<std::string> notice = std::nullopt)
      : crash(std::move(crash)), notice(std::move(notice)) {}
  std::shared_ptr<CrashReport> crash;
  std::optional<std::string> notice;
};
// The analysis of a finished run, stopped ones included (to record them).
using ExitAnalyzer = std::function<ExitVerdict(const GameEnd& end)>;

// How long a stopped game's group may take to end on the polite signal before the kill, counted from the stop.
inline constexpr std::chrono::nanoseconds kStopGrace = std::chrono::seconds(5);

struct SpawnOptions {
  std::shared_ptr<Clock> clock = system_clock();
  ExitAnalyzer analyze_exit;  // empty: no crash reports
  std::chrono::nanoseconds stop_grace = kStopGrace;
  // A descriptor the game is started with (as its descriptor kHeldDescriptor, not closed at its exec), so a lock of
  // that open file (the folder's game lock) is held as long as the game runs, whatever becomes of this process.
  // Negative: none.
  int hold = -1;
};

// The descriptor number SpawnOptions.hold has in the game.
inline constexpr int kHeldDescriptor = 3;

inline constexpr std::string_view kReadinessMarkers[] = {"Sound engine started", "Created: 1024x",
                                                         "Backend library: LWJGL"};
// The most output lines, and bytes of them, handed to the exit's analysis.
inline constexpr std::size_t kExitTailLines = 2000;
inline constexpr std::size_t kExitTailBytes = std::size_t{2} << 20;

// Starts the game in a process group of its own, with its threads; reports `started` on this thread and returns
// without waiting. When the game's own process ends by itself it is collected at once and nothing is signalled:
// the output it wrote up to its end is handed on, and what its leftovers write after that is read and dropped, on the
// reader threads, until they close the streams, so `exited` never waits for them. Fails (invalid) "Java not found at
// {}" when the program does not exist, (io) when the log folder, the pipes, the process or the launch log cannot be
// made.
Result<GameProcess> spawn_game(const LaunchCommand& command, const std::filesystem::path& log_path,
                               std::shared_ptr<GameObserver> observer, const SpawnOptions& options = {});

// A player's stop: marks the run stopped (no crash analysis) and, while the game's own process runs, sends its group
// SIGTERM; the grace time then starts, and when it has run out what is left of the group is killed (SIGKILL). Once
// the game's own process has ended by itself, only the mark is set. Returns at once; the run reports `exited`, with
// code 1 when the stop reached the game, once no process of the group is left. Never fails.
void kill_game(const GameProcess& process);

// The environment a game starts with: the given one, then the command's pairs, without _JAVA_OPTIONS and
// JAVA_TOOL_OPTIONS. Entries are "NAME=value".
std::vector<std::string> game_environment(const std::vector<std::string>& inherited,
                                          const std::vector<std::pair<std::string, std::string>>& pairs);

// The most bytes of one output line shown: a game or a mod may write any stretch without a line feed, and the
// launcher holds one line at a time. No line a player reads comes near it.
inline constexpr std::size_t kOutputLineMaxBytes = 64 * 1024;
// Ends a line cut at that size.
inline constexpr std::string_view kOutputLineCutMark = "… [line cut]";

// One raw output line as the readers pass it on: invalid UTF-8 replaced, trailing white space removed, masked. When
// the text is longer than kOutputLineMaxBytes, or `cut` says the bytes are only the start of a longer line (a
// character split at their end is left out), it is cut to at most that size at a character boundary and ends with
// kOutputLineCutMark.
std::string clean_output_line(std::string_view bytes, bool cut = false);

}  // namespace kavro
