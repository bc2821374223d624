// raw_json for declared records; include in the .cpp files that answer with records.
#pragma once

#include "core/json/json_record.hpp"
#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

template <class T>
RawJson raw_json(const T& value) {
  return RawJson{json::write_compact(value)};
}

}  // namespace kavro
