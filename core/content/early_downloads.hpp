// Content-store downloads started before the apply that places their files, so that a new instance's files arrive
// while its folders and records are still being made.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/net/download.hpp"

namespace kavro {

class HttpClient;
class ProgressReporter;

class EarlyDownloads {
 public:
  // Starts download_all of `items` (their targets are content-store paths) on a thread of its own, under `stage` on
  // `progress`. `client` and `progress` must outlive this object; `cancel` stops the downloads as it would stop
  // download_all. A null `client` (no network) hands over the items already in the store and fails on any other.
  EarlyDownloads(HttpClient* client, std::vector<DownloadItem> items, const CancelToken& cancel,
                 ProgressReporter& progress, std::string_view stage, std::size_t limit);
  // Stops what still downloads and waits for the thread; whatever reached the store stays there.
  ~EarlyDownloads();
  EarlyDownloads(const EarlyDownloads&) = delete;
  EarlyDownloads& operator=(const EarlyDownloads&) = delete;

  // Whether one of the items has `target` as its target.
  [[nodiscard]] bool covers(const std::filesystem::path& target) const;
  // How many files it brings: one per target.
  [[nodiscard]] std::size_t size() const { return targets_.size(); }

  // Runs `after` (as download_all would) for every item already in place, at once on this thread, then for each
  // later one on a download thread as it arrives, and waits for the last download. Errors: the downloads' own, or
  // the first of `after`'s, which stops the rest. Call it once.
  [[nodiscard]] Result<void> finish(const AfterDownload& after);

 private:
  std::unordered_set<std::string> targets_;
  CancelToken stop_;
  std::mutex mutex_;
  std::vector<std::pair<DownloadItem, bool>> arrived_;  // until `after_` is set
  const AfterDownload* after_ = nullptr;
  std::optional<Result<void>> result_;  // set by the thread as it ends
  std::thread thread_;
};

}  // namespace kavro
