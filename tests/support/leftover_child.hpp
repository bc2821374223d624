// A stand-in for what a game leaves behind when it ends (a browser or file manager it opened): a shell script that
// keeps the game's output and is driven by the test through named pipes in the game folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/fd.hpp"

namespace kavro::test {

// A named pipe that the test holds open for reading and writing, so neither side's open ever waits for the other.
class Fifo {
 public:
  // Makes the pipe at `path` (replacing a file there) and opens it; aborts the test process on failure.
  explicit Fifo(std::filesystem::path path);
  // Puts one line in, for a `read x < pipe` on the other side.
  void send();
  // Whether a line came within `bound` (a real child process decides, on a busy machine).
  bool received_within(std::chrono::seconds bound);

 private:
  UniqueFd fd_;
};

// The script of the leftover, written to `folder`/leftover.sh, its output on the descriptor `stream` (1 or 2). It
// notes each SIGTERM and SIGHUP it gets in the file "signals", writes its id to "child.pid", sends a line to the pipe
// "started", and then, with `flood_first` 20,000 lines of output first, waits for a line on the pipe "go", writes
// 20,000 lines (far more than a pipe holds), sends a line to the pipe "flooded" and sleeps for ever, still holding the
// output. A closed output would end it (a broken pipe); an unread one would hold it before "flooded".
void write_leftover_script(const std::filesystem::path& folder, int stream, bool flood_first);

// The process id "child.pid" of `folder` names, or 0 when there is none yet.
pid_t leftover_pid(const std::filesystem::path& folder);

// Whether the process runs: a killed one that its new parent has not collected yet does not.
bool process_alive(pid_t pid);

}  // namespace kavro::test
