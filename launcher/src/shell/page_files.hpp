// The page files embedded in the program (brotli-compressed at build time) and the page scripts' CSP hashes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kavro::shell {

struct EmbeddedPageFile {
  std::string_view path;          // "/index.html", "/assets/…"
  std::string_view content_type;  // "text/html", "text/javascript", …
  const unsigned char* compressed = nullptr;
  std::size_t compressed_size = 0;
  std::size_t size = 0;  // decompressed
};

// The table the build generated, sorted by path.
std::span<const EmbeddedPageFile> embedded_page_files();
// CSP script sources for every served HTML document ("'sha256-…'" of each page script, in path order).
std::span<const std::string_view> embedded_global_script_hashes();

struct PageFile {
  std::string_view path;
  std::string_view content_type;
  std::string_view bytes;  // decompressed; lives as long as the process
};

// Looks a path up by exact match ("/index.html"); the bytes are decompressed on the first lookup of each file and
// kept. None for a path outside the table or an entry that does not decompress to its recorded size.
const PageFile* find_page_file(std::string_view path);

}  // namespace kavro::shell
