#include "core/content_count.hpp"

#include "core/json_file.hpp"
#include "core/paths.hpp"

namespace kavro {

Result<std::size_t> count_enabled_content(const std::filesystem::path& instance,
                                          std::optional<std::string_view> kind) {
  const auto path = content_lock_path(instance);
  std::error_code error;
  if (!std::filesystem::exists(path, error) && !error) return 0;
  const json::Value lock = TRY(read_json_file(path));
  const auto* root = lock.as_object();
  const json::Value* items = root ? root->find("items") : nullptr;
  const auto* list = items ? items->as_array() : nullptr;
  if (!list) return 0;
  std::size_t count = 0;
  for (const auto& item : *list) {
    const auto* object = item.as_object();
    if (!object) continue;
    const auto* enabled = object->find("enabled");
    if (!enabled || !enabled->as_bool().value_or(false)) continue;
    if (kind) {
      const auto* item_kind = object->find("kind");
      if (!item_kind || item_kind->as_str() != kind) continue;
    }
    ++count;
  }
  return count;
}

}  // namespace kavro
