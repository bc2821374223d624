/*
 * Lets a test steer a leftover shell script and watch it through files and named pipes in one
 * folder. The test creates the pipes first, starts the script with that folder as its working
 * directory, since the names in it are relative, and then sends and awaits single lines.
 */
#include "support/leftover_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/scratch_dir.hpp"

namespace kavro::test {

Fifo::Fifo(std::filesystem::path path) {
  std::error_code ignored;
  // mkfifo fails on an existing path, so whatever stood there goes first.
  std::filesystem::remove(path, ignored);
  if (::mkfifo(path.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    std::abort();
  }
  fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd_) {
    std::perror("open fifo");
    std::abort();
  }
}

void Fifo::send() {
  while (::write(fd_.get(), "\n", 1) < 0 && errno == EINTR) {
  }
}

bool Fifo::received_within(std::chrono::seconds bound) {
  pollfd watched{fd_.get(), POLLIN, 0};
  // Polling leaves the line in the pipe, so a repeated call sees the same line again.
  const int ready = ::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
  return ready == 1 && (watched.revents & POLLIN) != 0;
}

void write_leftover_script(const std::filesystem::path& folder, int stream, bool flood_first) {
  const std::string flood =
      "i=0; while [ $i -lt 20000 ]; do echo \"leftover line $i, long enough to fill a pipe soon\"; i=$((i+1)); "
      "done; ";
  // The final exec keeps the process id already written to child.pid, but ends the traps: sleep
  // gets the default signal handling.
  write_file(folder / "leftover.sh",
             "trap 'echo TERM >> signals' TERM\n"
             "trap 'echo HUP >> signals' HUP\n"
             "echo $$ > child.pid\n"
             "echo > started\n"
             "{ " +
                 (flood_first ? flood : std::string()) + "read x < go; " + flood + "} >&" + std::to_string(stream) +
                 "\n"
                 "echo > flooded\n"
                 "exec sleep 100000\n");
}

pid_t leftover_pid(const std::filesystem::path& folder) {
  std::ifstream in(folder / "child.pid");
  pid_t pid = 0;
  return in >> pid ? pid : 0;
}

bool process_alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return false;
  // The name in parentheses may itself hold parentheses, so the last one counts: in "7 (a) b) Z 1"
  // it is at index 7 and the state at 9 is Z, a zombie.
  const std::size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ||
         (stat[name_end + 2] != 'Z' && stat[name_end + 2] != 'X');
}

}  // namespace kavro::test
