#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/base/fd.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// One mutex per temporary file in use; an entry lives while someone holds or waits for it.
// Keyed by the temporary path rather than the target, so even two targets whose names map to
// one temporary file (an extension that is not valid UTF-8 is dropped) never share it at once.
class TempFileLocks {
 public:
  struct Entry {
    std::mutex mutex;
    std::size_t users = 0;
  };

  Entry* acquire(const std::string& key) {
    Entry* entry;
    {
      std::lock_guard lock(map_mutex_);
      auto& slot = entries_[key];
      if (!slot) slot = std::make_unique<Entry>();
      ++slot->users;
      entry = slot.get();
    }
    entry->mutex.lock();
    return entry;
  }

  void release(const std::string& key, Entry* entry) {
    entry->mutex.unlock();
    std::lock_guard lock(map_mutex_);
    if (--entry->users == 0) entries_.erase(key);
  }

  std::size_t size() {
    std::lock_guard lock(map_mutex_);
    return entries_.size();
  }

 private:
  std::mutex map_mutex_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

TempFileLocks& temp_file_locks() {
  static TempFileLocks locks;
  return locks;
}

class TempFileGuard {
 public:
  explicit TempFileGuard(std::string key) : key_(std::move(key)), entry_(temp_file_locks().acquire(key_)) {}
  ~TempFileGuard() { temp_file_locks().release(key_, entry_); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  std::string key_;
  TempFileLocks::Entry* entry_;
};

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

Result<void> write_and_flush(const fs::path& temp, std::string_view bytes) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(CoreError::io(temp, last_error()));
  TRY(write_all(fd, bytes, temp));
  // The rename must never publish a file whose blocks are not on disk yet.
  if (::fsync(fd.get()) != 0) return fail(CoreError::io(temp, last_error()));
  if (const auto error = fd.close()) return fail(CoreError::io(temp, error));
  return {};
}

Result<void> make_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(CoreError::io(parent, ec));
  return {};
}

std::string lock_key(const fs::path& temp) {
  std::error_code ec;
  fs::path key = fs::absolute(temp, ec);
  if (ec) key = temp;
  return key.lexically_normal().native();
}

Result<void> rename_into_place(const fs::path& temp, const fs::path& target) {
  if (std::rename(temp.c_str(), target.c_str()) != 0) return fail(CoreError::io(target, last_error()));
  discard_result(flush_folder(target.parent_path()),
                 "the target is whole already; only the name's durability is unsure");
  return {};
}

// Copies every byte left in `source` (read from `from`) to `out` (open on `to`); io error naming the failing side.
Result<void> copy_bytes(const UniqueFd& source, const fs::path& from, const UniqueFd& out, const fs::path& to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(from, last_error()));
    }
    if (got == 0) return {};
    TRY(write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)), to));
  }
}

Result<void> copy_and_flush(const fs::path& from, const fs::path& temp) {
  // A FIFO or device would block or never end.
  const UniqueFd source = TRY(open_regular_file(from, Links::follow)).fd;
  // O_EXCL after the unlink: a link put in the temporary file's place is never followed.
  ::unlink(temp.c_str());
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!out) return fail(CoreError::io(temp, last_error()));
  TRY(copy_bytes(source, from, out, temp));
  if (::fsync(out.get()) != 0) return fail(CoreError::io(temp, last_error()));
  if (const auto error = out.close()) return fail(CoreError::io(temp, error));
  return {};
}

}  // namespace

Result<void> write_new_file(const fs::path& target, std::string_view bytes) {
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return fail(CoreError::io(target, last_error()));
  TRY(write_all(out, bytes, target));
  if (const auto error = out.close()) return fail(CoreError::io(target, error));
  return {};
}

Result<void> copy_new_file(const fs::path& from, const fs::path& target, Links links) {
  const UniqueFd source = TRY(open_regular_file(from, links)).fd;
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out) return fail(CoreError::io(target, last_error()));
  Result<void> copied = copy_bytes(source, from, out, target);
  if (copied)
    if (const auto error = out.close()) copied = fail(CoreError::io(target, error));
  // Made here just now (O_EXCL): a half copy is the launcher's own to remove.
  if (!copied) ::unlink(target.c_str());
  return copied;
}

Result<void> flush_files(const std::vector<fs::path>& paths) {
  constexpr std::size_t kFlushers = 8;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<CoreError> failed;
  const auto run = [&] {
    for (std::size_t index = next++; index < paths.size(); index = next++) {
      UniqueFd file(::open(paths[index].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (file && ::fsync(file.get()) == 0) continue;
      const std::error_code error = last_error();
      const std::lock_guard lock(mutex);
      if (!failed) failed = CoreError::io(paths[index], error);
    }
  };
  {
    // Joined however this scope ends: a helper that fails to start must not leave the others unjoined.
    struct Joined {
      std::vector<std::thread> threads;
      ~Joined() {
        for (std::thread& thread : threads) thread.join();
      }
    } helpers;
    for (std::size_t thread = 1; thread < std::min(kFlushers, paths.size()); ++thread)
      helpers.threads.emplace_back(run);
    run();
  }
  if (failed) return fail(std::move(*failed));
  return {};
}

Result<OpenFile> open_regular_file(const fs::path& path, Links links) {
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | no_follow));
  if (!fd) {
    const int error = errno;
    // O_NOFOLLOW answers ELOOP for a link at the last component.
    if (error == ELOOP && links == Links::refuse) {
      CoreError refused = CoreError::io(path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
      refused.detail = "a link, not followed";
      return fail(std::move(refused));
    }
    return fail(CoreError::io(path, std::error_code(error, std::system_category())));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(CoreError::io(path, last_error()));
  if (S_ISDIR(info.st_mode)) return fail(CoreError::io(path, std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(info.st_mode)) {
    CoreError error = CoreError::io(path, std::make_error_code(std::errc::invalid_argument));
    error.detail = "not a regular file";
    return fail(std::move(error));
  }
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

Result<void> write_all(const UniqueFd& fd, std::string_view bytes, const fs::path& path) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& target) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  if (error == EEXIST) return false;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
    return fail(CoreError::io(target, std::error_code(error, std::system_category())));
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) return false;
  if (errno != ENOENT) return fail(CoreError::io(target, last_error()));
  std::error_code renamed;
  fs::rename(from, target, renamed);
  if (renamed) return fail(CoreError::io(target, renamed));
  return true;
}

Result<bool> rename_folder_onto_empty(const fs::path& from, const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return fail(CoreError::io(target, last_error()));
  }
  // Only a folder this user owns and may write in: the folder put in its place is this user's, with its permissions.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    return false;
  struct stat moved {};
  if (::lstat(from.c_str(), &moved) != 0) return fail(CoreError::io(from, last_error()));
  if (::rename(from.c_str(), target.c_str()) != 0) {
    const int error = errno;
    // Not empty (either answer), no longer a folder, a mount point, another file system, or not this user's to
    // replace: nothing changed.
    if (error == ENOTEMPTY || error == EEXIST || error == ENOTDIR || error == EISDIR || error == EBUSY ||
        error == EXDEV || error == EACCES || error == EPERM)
      return false;
    return fail(CoreError::io(target, std::error_code(error, std::system_category())));
  }
  // The files are in; a folder left with the launcher's usual permissions instead of the player's is no failure.
  if ((moved.st_mode & 07777) != (info.st_mode & 07777)) (void)::chmod(target.c_str(), info.st_mode & 07777);
  return true;
}

Result<bool> copy_whole_new_file(const fs::path& from, const fs::path& target) {
  const UniqueFd source = TRY(open_regular_file(from, Links::follow)).fd;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  UniqueFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!out) {
    const int error = errno;
    // Kernels and file systems without unnamed files answer either way.
    if (error == EOPNOTSUPP || error == EISDIR)
      return fail(CoreError::io(target, std::make_error_code(std::errc::not_supported)));
    return fail(CoreError::io(target, std::error_code(error, std::system_category())));
  }
  TRY(copy_bytes(source, from, out, target));
  if (::fsync(out.get()) != 0) return fail(CoreError::io(target, last_error()));
  // Named through /proc, which needs no privilege (a link by the descriptor alone does).
  const std::string unnamed = "/proc/self/fd/" + std::to_string(out.get());
  if (::linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return false;
    // No /proc to name it through: as a file system without unnamed files.
    if (errno == ENOENT) return fail(CoreError::io(target, std::make_error_code(std::errc::not_supported)));
    return fail(CoreError::io(target, last_error()));
  }
  discard_result(flush_folder(folder), "the file is whole already; only the name's durability is unsure");
  return true;
}

Result<void> flush_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(CoreError::io(folder, last_error()));
  if (::fsync(fd.get()) != 0) return fail(CoreError::io(folder, last_error()));
  return {};
}

fs::path atomic_temp_path(const fs::path& target) {
  const std::string name = target.filename().native();
  const auto dot = name.rfind('.');
  std::string stem = name;
  std::string extension;
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
    // Replacing invalid bytes changes the text exactly when it is not valid UTF-8.
    if (path_display(fs::path(extension)) != extension) extension.clear();
  }
  fs::path temp = target;
  temp.replace_filename(stem + "." + extension + ".tmp");
  return temp;
}

std::size_t atomic_write_locks_in_use() { return temp_file_locks().size(); }

Result<void> write_atomic(const fs::path& target, std::string_view bytes) {
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail(CoreError::io(target, std::make_error_code(std::errc::is_a_directory)));
  TRY(make_parent(target));
  const fs::path temp = atomic_temp_path(target);
  TempFileGuard guard(lock_key(temp));
  TRY(write_and_flush(temp, bytes));
  return rename_into_place(temp, target);
}

Result<void> copy_atomic(const fs::path& from, const fs::path& target) {
  return copy_atomic(from, target, atomic_temp_path(target));
}

Result<void> copy_atomic(const fs::path& from, const fs::path& target, const fs::path& temp) {
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail(CoreError::io(target, std::make_error_code(std::errc::is_a_directory)));
  TRY(make_parent(target));
  TempFileGuard guard(lock_key(temp));
  Result<void> done = copy_and_flush(from, temp);
  if (done) done = rename_into_place(temp, target);
  if (!done) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return done;
}

}  // namespace kavro

namespace kavro {

namespace {

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return stamp_of(info);
}

std::optional<FileStamp> regular_file_stamp(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

std::optional<std::int64_t> made_at_ns(const fs::path& path) {
  const auto ns = [](std::int64_t seconds, std::int64_t nanoseconds) { return seconds * 1'000'000'000 + nanoseconds; };
#ifdef STATX_BTIME
  struct statx made {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &made) == 0) {
    const struct statx_timestamp& at = (made.stx_mask & STATX_BTIME) != 0 ? made.stx_btime : made.stx_ctime;
    return ns(at.tv_sec, at.tv_nsec);
  }
  if (errno != ENOSYS && errno != EPERM) return std::nullopt;
#endif
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return ns(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
}

bool same_file(const fs::path& first, const fs::path& second) {
  struct stat one {};
  struct stat two {};
  if (::stat(first.c_str(), &one) != 0 || ::stat(second.c_str(), &two) != 0) return false;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

std::error_code hard_link_file(const fs::path& from, const fs::path& to) {
  // Following links as copy_atomic does: a link at `from` never becomes a link in the game folder.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return last_error();
  return {};
}

Result<PlaceMethod> place_atomic(const fs::path& from, const fs::path& target, const fs::path& temp, LinkFileFn link) {
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return fail(CoreError::io(target, std::make_error_code(std::errc::is_a_directory)));
  TRY(make_parent(target));
  TempFileGuard guard(lock_key(temp));
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return fail(CoreError::io(from, last_error()));
  if (!S_ISREG(info.st_mode)) return fail(CoreError::io(from, std::make_error_code(std::errc::invalid_argument)));
  ::unlink(temp.c_str());
  PlaceMethod method = PlaceMethod::linked;
  Result<void> done;
  if (link(from, temp)) {
    method = PlaceMethod::copied;
    done = copy_and_flush(from, temp);
  }
  if (done && std::rename(temp.c_str(), target.c_str()) != 0) done = fail(CoreError::io(target, last_error()));
  // A rename between two names of one inode does nothing and leaves `temp`; on failure `temp` goes as well.
  ::unlink(temp.c_str());
  if (!done) return fail(std::move(done).error());
  return method;
}

}  // namespace kavro
