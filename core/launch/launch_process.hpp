// Starting the game and following it to its end: the process with its output on pipes, one reader per stream
// (masking, log4j conversion, the launch log, readiness), a batcher handing lines on every 400 ms and the last ones
// as soon as both streams end, and an exit watcher woken by the process's end. Everything the run learns goes to a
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
};
using GameEventKind = std::variant<GameStarted, GameReady, GameLog, GameExited>;

// Called from the threads of a run, possibly at once; never while a lock of the run is held.
class GameObserver {
 public:
  virtual ~GameObserver() = default;
  virtual void on_event(GameEventKind event) = 0;
};

// The slot of the started process. The game leads a process group of its own (the game and whatever it starts):
// when the game's own process ends, or a player stops it, the group is asked to end and, after the grace time,
// killed; output streams still held then (by a process that left the group) are no longer read.
struct ChildSlot {
  std::mutex mutex;
  // The game's id until no process of its group is left: collected only then, so the group's id is not reused
  // while the launcher may still signal it.
  std::optional<int> pid;
  int group = 0;
  bool ended = false;       // the game's own process has ended
  bool stopping = false;    // a stop signalled the group before the game's own process ended
  bool ending = false;      // the grace time runs (from the game's end or a stop, whichever came first)
  bool group_gone = false;  // no process of the group is left
  std::shared_ptr<Clock> clock;
  std::chrono::nanoseconds stop_grace{0};
  UniqueFd reading_over;  // an event descriptor, readable once the grace time has passed: the readers stop
  CancelToken run_over;   // cancelled once the run has reported its end; ends the grace wait early
};

// Copies share the process and the flag.
struct GameProcess {
  std::shared_ptr<ChildSlot> child;
  std::shared_ptr<std::atomic<bool>> stopped;
  std::uint32_t pid = 0;
};

// The crash analysis of a finished run: its exit code, the game folder, the wall time just before the start and
// the last output lines. None when the run ended normally.
using ExitAnalyzer = std::function<std::shared_ptr<CrashReport>(
    std::optional<std::int32_t> code, const std::filesystem::path& game_dir,
    std::chrono::system_clock::time_point start, std::span<const std::string> lines)>;

// How long what is left of a game may take to end on the polite signal before the kill, counted from the game's
// end or a stop; also how long output streams held past that are still read.
inline constexpr std::chrono::nanoseconds kStopGrace = std::chrono::seconds(5);

struct SpawnOptions {
  std::shared_ptr<Clock> clock = system_clock();
  ExitAnalyzer analyze_exit;  // empty: no crash reports
  std::chrono::nanoseconds stop_grace = kStopGrace;
};

inline constexpr std::string_view kReadinessMarkers[] = {"Sound engine started", "Created: 1024x",
                                                         "Backend library: LWJGL"};
inline constexpr std::size_t kExitTailLines = 200;

// Starts the game in a process group of its own, with its threads; reports `started` on this thread and returns
// without waiting. When the game's own process ends, what is left of its group is the game's leftovers: it gets
// SIGTERM at once and SIGKILL after the grace time, and `exited` follows once the group is gone and both output
// streams have ended, or been given up at the end of the grace time. Fails (invalid) "Java not found at {}" when the
// program does not exist, (io) when the log folder, the pipes, the process or the launch log cannot be made; the
// last of these after `started` was reported, with the process stopped again.
Result<GameProcess> spawn_game(const LaunchCommand& command, const std::filesystem::path& log_path,
                               std::shared_ptr<GameObserver> observer, const SpawnOptions& options = {});

// A player's stop: marks the run stopped (no crash analysis) and, while any process of the game's group is left
// (also after the game's own process has ended), sends the group SIGTERM; the grace time then starts unless the
// game's end started it already, and when it has run out the group is killed (SIGKILL) and output streams still held
// are no longer read. Returns at once; the run reports `exited` once the group is gone and the streams have ended
// (code 1 when the stop came before the game's own end). Never fails.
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
