// Whole deletes of folders the launcher lists (an instance, a backup): what a listing of the parent sees goes at
// once, and a removal a kill cuts short leaves only an entry under a hidden name that the next start finishes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/error.hpp"

namespace kavro {

// The suffix of the hidden name a removal gives what it removes: ".<name>.deleting".
inline constexpr std::string_view kRemovalSuffix = ".deleting";

// Renames `path` (a folder, a file or a link, never followed) to ".<its name>.deleting" beside it, or to a
// random ".<hex>.deleting" when that name would be too long, then removes that with everything in it (links
// inside are removed, never followed). A leftover of an earlier removal under the same hidden name goes first.
// Nothing at `path` removes nothing and succeeds. Kind io naming `path` when the rename fails (nothing changed) or
// the removal stops short (what is left keeps the hidden name, which finish_removals clears).
Result<void> remove_whole(const std::filesystem::path& path);

// The name `name` had when remove_whole hid it under `hidden`; empty when `hidden` is no such name.
std::string_view removed_name(std::string_view hidden);

// Removes each entry of `folder` named as remove_whole hides what it removes, when `was_ours` takes the name it
// had (a random name counts as the launcher's own): what a kill left of a removal. Only for start-up, while no other
// writer runs. Never fails; answers how many entries went.
std::size_t finish_removals(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& was_ours);

}  // namespace kavro
