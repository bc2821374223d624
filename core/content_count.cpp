/*
 * Reads an instance's content lock and counts its enabled items in one pass, comparing a requested
 * kind with the text json::word gives for the item's kind.
 */
#include "core/content_count.hpp"

#include <algorithm>

#include "core/content.hpp"
#include "core/json_record.hpp"

namespace kavro {

Result<std::size_t> count_enabled_content(const std::filesystem::path& instance,
                                          std::optional<std::string_view> kind) {
  const ContentLock lock = TRY(read_content_lock(instance));
  return static_cast<std::size_t>(std::ranges::count_if(lock.items, [&](const ContentItem& item) {
    return item.enabled && (!kind || json::word(item.kind) == *kind);
  }));
}

}  // namespace kavro
