// Masking of secrets and token shapes in any text before it leaves the core.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// Adds a secret (at least 6 bytes; shorter ones are ignored) under a label such as "mc_token".
// The first label of a secret registered twice stays. Entries live as long as the process.
void register_secret(std::string_view secret, std::string_view label);

// A copy of the text with, in this order: registered secrets as "<label>" (longest first), the home folder
// (redact_home_folder) as "~" where it stands as whole path components (not in "/home/meg" or "/srv/home/me"), the
// value after "--accessToken " as "<token>", the value after "x-api-key: " as "<api-key>", and JSON web tokens as
// "<jwt>".
std::string redact(std::string_view text);

// The user's home folder: $HOME when set and not empty, else this user's entry in the password database; none when
// neither gives one. Looked up on every call, as the environment may change while the program runs.
std::optional<std::string> user_home_folder();

// The home folder redact masks: user_home_folder(). It has a source file to itself, so that a test program can
// link its own definition in its place and the product carries no switch for tests.
std::optional<std::string> redact_home_folder();

}  // namespace kavro
