// Data a fake service builds on its first request and keeps for the life of the process.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace kavro::fakes {

// `load(data, folder, base_url)` fills the data once, from the fixtures folder, for the server's base address.
template <class Data, void (*load)(Data&, const std::filesystem::path&, const std::string&)>
class LazyData {
 public:
  LazyData(std::string base_url, std::filesystem::path folder)
      : base_url_(std::move(base_url)), folder_(std::move(folder)) {}

  const Data& get() {
    std::call_once(once_, [this] { load(data_, folder_, base_url_); });
    return data_;
  }

 private:
  const std::string base_url_;
  const std::filesystem::path folder_;
  std::once_flag once_;
  Data data_;
};

}  // namespace kavro::fakes
