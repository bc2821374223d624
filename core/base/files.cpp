#include "core/base/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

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
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io(temp, last_error()));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // The rename must never publish a file whose blocks are not on disk yet.
  if (::fsync(fd.get()) != 0) return fail(CoreError::io(temp, last_error()));
  if (const auto error = fd.close()) return fail(CoreError::io(temp, error));
  return {};
}

}  // namespace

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

  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(CoreError::io(parent, ec));
  }

  const fs::path temp = atomic_temp_path(target);
  std::error_code ec;
  fs::path key = fs::absolute(temp, ec);
  if (ec) key = temp;
  TempFileGuard guard(key.lexically_normal().native());

  TRY(write_and_flush(temp, bytes));
  if (std::rename(temp.c_str(), target.c_str()) != 0) return fail(CoreError::io(target, last_error()));
  return {};
}

}  // namespace kavro
