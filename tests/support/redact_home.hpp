// The home folder redact masks, set by a test: linking this replaces the product's lookup (core/base/redact_home.cpp)
// in the test program alone.
#pragma once

#include <optional>
#include <string>

namespace kavro {

// The home folder redact uses instead of $HOME / the password database. Holding std::nullopt in the optional means
// "no home folder can be found"; reset restores the real lookup.
void set_redact_home_for_testing(std::optional<std::string> home);
void reset_redact_home_for_testing();

}  // namespace kavro
