// What one content apply did, by item title: the install task reports it under `content`.
#pragma once

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kavro {

struct ApplySummary {
  std::vector<std::string> added;
  std::vector<std::string> replaced;
  std::vector<std::string> removed;
  std::vector<std::string> repaired;
  std::vector<std::string> manual_required;
  bool operator==(const ApplySummary&) const = default;
};

constexpr auto json_record(json::Of<ApplySummary>) {
  using json::field;
  return json::record("ApplySummary", field("added", &ApplySummary::added), field("replaced", &ApplySummary::replaced),
                      field("removed", &ApplySummary::removed), field("repaired", &ApplySummary::repaired),
                      field("manual_required", &ApplySummary::manual_required))
      .defaults();
}

}  // namespace kavro
