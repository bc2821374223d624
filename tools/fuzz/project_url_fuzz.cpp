// Pasted links: any text as the address of a project page on the two catalogue sites.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalogue/project_url.hpp"
#include "tools/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto found = kavro::parse_project_url(text, "modrinth.com", "curseforge.com")) {
    fuzz::check(!found->slug_or_id.empty(), "a recognised link names a project");
    fuzz::check(found->slug_or_id.find('/') == std::string::npos, "a project is one path segment");
  }
  (void)kavro::site_host(text);
  return 0;
}
