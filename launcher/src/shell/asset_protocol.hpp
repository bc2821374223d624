// The asset protocol: the page reads image files of the instances folder through "asset://localhost/<path>".
// Only folders put in scope are readable; containment is judged on the real path of the opened file, so neither
// ".." nor a symbolic link (or a swap of one while the request runs) reaches outside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace kavro::shell {

// The folders the asset protocol may read; empty at start.
class AssetScope {
 public:
  // Allows the folder and everything below it.
  void allow_folder(std::filesystem::path folder);
  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

struct AssetFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string_view content_type;  // from the file's first bytes
};

// Decodes %XX escapes; none for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The image type of a file by its first bytes (PNG, JPEG, GIF, WebP, BMP, ICO); empty for anything else.
std::string_view sniff_image_type(std::string_view head);

// Opens the file an asset address names (its path part, still percent-encoded) when it is an image inside one of
// the folders. Refusals are kind invalid; a missing file is an io error.
Result<AssetFile> open_asset(std::string_view encoded_path, std::span<const std::filesystem::path> folders);

}  // namespace kavro::shell
