/*
 * Turns a reveal request's JSON into a list of paths, pairing each text with its optional
 * hexadecimal bytes by position. The first malformed entry fails the whole request, so the caller
 * gets no partial list.
 */
#include "launcher/src/shell/reveal_request.hpp"

#include <optional>

#include "core/base/sanitize.hpp"

namespace kavro::shell {

Result<std::vector<std::string>> reveal_paths(const json::Value& given) {
  const json::Value* paths = given.find("paths");
  if (!paths || !paths->is_array()) return std::unexpected(CoreError::invalid("reveal needs `paths`"));
  const json::Value* bytes = given.find("paths_bytes");
  // An absent `paths_bytes` and a null one mean the same. Equal lengths make the index below valid
  // in both arrays; two paths with one entry are refused.
  if (bytes && !bytes->is_null() && (!bytes->is_array() || bytes->as_array()->size() != paths->as_array()->size()))
    return std::unexpected(CoreError::invalid("reveal needs `paths_bytes` beside each path"));
  std::vector<std::string> list;
  for (std::size_t i = 0; i < paths->as_array()->size(); ++i) {
    const json::Value& path = (*paths->as_array())[i];
    if (!path.is_string()) return std::unexpected(CoreError::invalid("reveal needs `paths` as texts"));
    std::optional<std::string> hex;
    if (bytes && bytes->is_array()) {
      const json::Value& entry = (*bytes->as_array())[i];
      if (entry.is_string())
        hex = *entry.as_string();
      else if (!entry.is_null())
        return std::unexpected(CoreError::invalid("reveal needs `paths_bytes` as texts or null"));
    }
    // With [null, "2f62"] beside two paths, the first is passed on by its text alone and the
    // second with its hex.
    list.push_back(TRY(bytes_from_page(*path.as_string(), hex)));
  }
  return list;
}

}  // namespace kavro::shell
