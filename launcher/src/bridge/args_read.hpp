// Args::read, which needs the record layer; included by command_registration.hpp.
#pragma once

#include "core/json/json_record.hpp"
#include "launcher/src/bridge/args.hpp"

namespace kavro {

namespace args_detail {
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
}  // namespace args_detail

template <class T>
Result<T, std::string> Args::read(std::string_view command, std::string_view key) const {
  if (bytes_) return std::unexpected(bytes_text(command, key));
  const Member* member = find(key);
  if (!member) {
    if constexpr (args_detail::is_optional<T>) return T{};
    return std::unexpected(missing_text(command, key));
  }
  if (member->duplicate) return std::unexpected(reader_text(command, key, json::message::duplicate_field(key)));
  auto value = json::read<T>(std::string_view(text_).substr(member->begin, member->size));
  // The reader's position would point into the argument's own text; the page gets the message alone.
  if (!value) return std::unexpected(reader_text(command, key, value.error().message));
  return std::move(*value);
}

}  // namespace kavro
