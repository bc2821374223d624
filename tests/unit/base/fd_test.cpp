/*
 * Checks when UniqueFd closes its descriptor, mostly by watching the read end of a pipe, which
 * reports end of file once the write end is closed. Closes that must fail use a number that was
 * freed just before.
 */
#include "core/base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace kavro {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Non-blocking, so a read tells an open writer (EAGAIN) from a closed one (end of file) at once.
Pipe make_pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A descriptor number that names nothing open.
int free_number() {
  // The read end closes on return as well. The number stays free only until something opens a
  // descriptor, so callers use it at once.
  Pipe pipe = make_pipe();
  const int number = pipe.write.get();
  EXPECT_EQ(pipe.write.close(), std::error_code());
  return number;
}

bool writer_closed(const Pipe& pipe) {
  char byte;
  // The tests write nothing into the pipes, so a result of 0 can only mean end of file.
  return ::read(pipe.read.get(), &byte, 1) == 0;
}

TEST(UniqueFd, TheOwnersEndCloses) {
  Pipe pipe = make_pipe();
  { const UniqueFd writer(pipe.write.release()); }
  EXPECT_TRUE(writer_closed(pipe));
}

TEST(UniqueFd, AFailingCloseLeavesErrnoAlone) {
  // An error read right after the owner's scope must still be the caller's, even when that close fails.
  {
    const UniqueFd gone(free_number());
    // Closing a number that is not open sets EBADF, which would replace this value.
    errno = EDOM;
  }
  EXPECT_EQ(errno, EDOM);
  UniqueFd replaced(free_number());
  errno = ERANGE;
  replaced.reset();
  EXPECT_EQ(errno, ERANGE);
}

TEST(UniqueFd, MovingHandsOverAndAssigningClosesTheOldOne) {
  Pipe first = make_pipe();
  Pipe second = make_pipe();
  UniqueFd moved(std::move(first.write));
  EXPECT_FALSE(first.write);
  EXPECT_EQ(first.write.get(), -1);
  EXPECT_FALSE(writer_closed(first));

  second.write = std::move(moved);
  EXPECT_TRUE(writer_closed(second)) << "the descriptor it held before";
  EXPECT_FALSE(writer_closed(first)) << "the one it took over";

  UniqueFd& same = second.write;
  // An assignment that closed its old descriptor before taking the new one would lose it here.
  second.write = std::move(same);
  EXPECT_FALSE(writer_closed(first)) << "moving onto itself keeps it open";
  second.write.reset();
  EXPECT_TRUE(writer_closed(first));
}

TEST(UniqueFd, ReleaseGivesUpWithoutClosing) {
  Pipe pipe = make_pipe();
  const int fd = pipe.write.release();
  EXPECT_FALSE(pipe.write);
  EXPECT_FALSE(writer_closed(pipe));
  // After release() the test owns the number; handing it back lets the pipe's end close it.
  pipe.write.reset(fd);
  EXPECT_EQ(pipe.write.get(), fd);
}

TEST(UniqueFd, CloseReportsTheSystemsAnswerOnce) {
  Pipe pipe = make_pipe();
  EXPECT_EQ(pipe.write.close(), std::error_code());
  EXPECT_TRUE(writer_closed(pipe));
  EXPECT_EQ(pipe.write.close(), std::error_code()) << "nothing held any more";

  UniqueFd gone(free_number());
  EXPECT_EQ(gone.close(), std::errc::bad_file_descriptor);
  // The number is given up even though closing failed, so the destructor does not try again.
  EXPECT_FALSE(gone);

  UniqueFd failed_open(::open("/nonexistent/kavro", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed_open);
  EXPECT_EQ(failed_open.close(), std::error_code());
}

}  // namespace
}  // namespace kavro
