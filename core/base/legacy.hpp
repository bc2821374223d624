// The one test that sets game versions before 1.14 apart.
#pragma once

#include <string_view>

namespace kavro {

// True for a version id of the form 1.x (then '.', '-' or ' ' and anything) with x below 14.
bool is_legacy_minecraft(std::string_view version);

}  // namespace kavro
