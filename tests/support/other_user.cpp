/*
 * Prepares files a player can or cannot read and switches this thread's file access to that
 * player. Ownership has to be arranged before an AsPlayer is created, because root's power to
 * change owners is gone while it lives.
 */
#include "support/other_user.hpp"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kavro::test {

namespace {

namespace fs = std::filesystem;

// The unprivileged "nobody" user and group.
constexpr uid_t kPlayerUser = 65534;
constexpr gid_t kPlayerGroup = 65534;

bool as_root() { return ::geteuid() == 0; }

void check(bool ok, const char* what, const fs::path& path) {
  if (ok) return;
  std::fprintf(stderr, "%s %s failed\n", what, path.c_str());
  std::abort();
}

}  // namespace

void give_to_player(const fs::path& root) {
  if (!as_root()) return;
  check(::lchown(root.c_str(), kPlayerUser, kPlayerGroup) == 0, "chown", root);
  std::error_code error;
  // The status of the link itself is asked for, so a symbolic link as root is handed over but its
  // target is left alone.
  if (!fs::is_directory(fs::symlink_status(root, error))) return;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    check(::lchown(entry.path().c_str(), kPlayerUser, kPlayerGroup) == 0, "chown", entry.path());
}

void make_unreadable(const fs::path& path) {
  std::error_code error;
  const bool folder = fs::is_directory(fs::symlink_status(path, error));
  if (as_root()) {
    check(::chown(path.c_str(), 0, 0) == 0, "chown", path);
    check(::chmod(path.c_str(), folder ? 0700 : 0600) == 0, "chmod", path);
  } else {
    check(::chmod(path.c_str(), 0) == 0, "chmod", path);
  }
}

AsPlayer::AsPlayer() {
  if (!as_root()) return;
  ::setfsgid(kPlayerGroup);
  ::setfsuid(kPlayerUser);
}

AsPlayer::~AsPlayer() {
  // setfsuid leaves the effective user unchanged, so this test answers as it did in the
  // constructor and root's access comes back.
  if (!as_root()) return;
  ::setfsuid(0);
  ::setfsgid(0);
}

}  // namespace kavro::test
