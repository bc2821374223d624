// Expected texts of the instance tests, written out by hand: the file of a fresh fabric record and the answer of
// instance_paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace kavro::test {

// instance.json of a record with every default but these four fields, byte for byte.
std::string fresh_instance_file(std::string_view id, std::string_view name, std::string_view minecraft,
                                std::int64_t created_at);

// The twelve folders of an instance under the home folder.
json::Value instance_paths_of(const std::filesystem::path& home, std::string_view id);

}  // namespace kavro::test
