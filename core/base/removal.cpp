#include "core/base/removal.hpp"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/random.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// One folder name holds at most this many bytes on the file systems the launcher runs on.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kRandomPrefix = "random-";

std::string hidden_name(const std::string& name) {
  if (1 + name.size() + kRemovalSuffix.size() <= kMaxNameBytes) return "." + name + std::string(kRemovalSuffix);
  return "." + std::string(kRandomPrefix) + uuid_v4_hex() + std::string(kRemovalSuffix);
}

}  // namespace

Result<void> remove_whole(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() == fs::file_type::not_found) return {};
  const fs::path hidden = path.parent_path() / hidden_name(path.filename().native());
  // A leftover under the hidden name was being removed already: only its name is needed.
  fs::remove_all(hidden, error);
  if (error) return fail(CoreError::io(path, error));
  if (std::rename(path.c_str(), hidden.c_str()) != 0)
    return fail(CoreError::io(path, std::error_code(errno, std::system_category())));
  fs::remove_all(hidden, error);
  if (error) return fail(CoreError::io(path, error));
  return {};
}

std::string_view removed_name(std::string_view hidden) {
  if (hidden.size() <= 1 + kRemovalSuffix.size() || !hidden.starts_with('.') || !hidden.ends_with(kRemovalSuffix))
    return {};
  return hidden.substr(1, hidden.size() - 1 - kRemovalSuffix.size());
}

std::size_t finish_removals(const fs::path& folder, const std::function<bool(std::string_view name)>& was_ours) {
  std::vector<fs::path> left;
  std::error_code error;
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().native();
    const std::string_view before = removed_name(name);
    if (before.empty()) continue;
    if (before.starts_with(kRandomPrefix) || was_ours(before)) left.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& path : left) {
    std::error_code ignored;
    if (fs::remove_all(path, ignored) != static_cast<std::uintmax_t>(-1) && !ignored) ++removed;
  }
  return removed;
}

}  // namespace kavro
