// Alone in its file: a test program links a definition of its own instead of this one.
#include "core/base/redact.hpp"

namespace kavro {

std::optional<std::string> redact_home_folder() { return user_home_folder(); }

}  // namespace kavro
