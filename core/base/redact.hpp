// Masking of secrets and token shapes in any text before it leaves the core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// Adds a secret (at least 6 bytes; shorter ones are ignored) under a label such as "mc_token".
// The first label of a secret registered twice stays. Entries live as long as the process.
void register_secret(std::string_view secret, std::string_view label);

// A copy of the text with, in this order: registered secrets as "<label>" (longest first), the
// user's home folder as "~", the value after "--accessToken " as "<token>", the value after
// "x-api-key: " as "<api-key>", and JSON web tokens as "<jwt>".
std::string redact(std::string_view text);

// For tests: the home folder redact uses instead of $HOME / the password database. Holding
// std::nullopt in the optional means "no home folder can be found"; reset restores the real lookup.
void set_redact_home_for_testing(std::optional<std::string> home);
void reset_redact_home_for_testing();

}  // namespace kavro
