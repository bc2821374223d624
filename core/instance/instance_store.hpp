// The instance store: one folder per instance under <home>/instances, named by the id, holding instance.json,
// the game folder "minecraft", the launcher's ".kavro" folder and perhaps an icon. Files on disk are the truth;
// nothing is cached and no lock guards a record between its load and its save.
//
// Ids that arrive from outside (the page, another record) become folders only through InstanceDir::make, which
// refuses anything but one safe folder name, so no operation here reads, writes or removes anything outside the
// instances folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;

// The largest icon accepted: 5 MiB.
inline constexpr std::uint64_t kMaxIconBytes = 5 * 1024 * 1024;

// Every readable instance, most recently played or created first (stable for equal recency, in listing order).
// A record that exists but does not read is replaced by the newest start-up backup's readable record of the same
// id (the damaged file kept as "instance.json.broken-<local time>") and listed; without one it is left as it is.
// Unreadable entries and a missing instances folder are passed over silently.
std::vector<Instance> list_instances(const CoreContext& context);

// Nothing when the folder holds an instance (its instance.json is there, readable or not); invalid "instance {id}
// does not exist" otherwise. Commands that write into an instance's folder check this first, so no stray folder is
// made for an unknown id.
Result<void> require_instance(const InstanceDir& dir);

// The folder's record: invalid "instance {id} does not exist" when there is no instance.json, else the io or json
// error of reading it.
Result<Instance> load_instance(const InstanceDir& dir);

// Writes the record as the folder's instance.json through write_atomic (the folder is made when missing). Refused
// (kind invalid) when the record's id is not the folder's, so a record never lands in another instance's folder. A
// failed write leaves the previous file in place.
Result<void> save_instance(const InstanceDir& dir, const Instance& instance);

// Stores a new instance: refuses a blank name ("instance name cannot be empty"), picks the first free id of
// slug, slug-2, slug-3, ... (claimed by creating its folder, so two creations never share one), sets created_at
// by the context's clock, applies the loader rules, makes the folder skeleton and writes instance.json. Answers the
// record as stored.
Result<Instance> create_instance(const CoreContext& context, Instance instance);

// Removes the instance folder with everything in it; symbolic links inside are removed, never followed. A folder
// without an instance.json removes nothing and succeeds.
Result<void> delete_instance(const InstanceDir& dir);

// A copy of the source under a new name: a new id, created_at and folder, no last_played, no play time, every
// other field kept; the source folder's tree is copied over, except its top-level instance.json. A copy that fails
// is removed whole, so no half instance is left to list.
Result<Instance> duplicate_instance(const CoreContext& context, const InstanceDir& source, std::string_view name);

// Copies a folder tree, replacing files that exist; links are followed (a linked folder's content is copied at
// every place a link puts it; a link back to a folder on its own path, a loop, or into the copy itself is left
// out); a dangling link is an io error with the path of its copy.
// Pipes, sockets and devices are left out; names in `skip` are passed over at the top level only. Stops at the
// first failure and undoes nothing.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       std::span<const std::string_view> skip = {});

// Gives the instance a copy of the picture at `file` as icon.<lowercase extension> (png, jpg, jpeg, webp, gif; at
// most kMaxIconBytes), or takes its icon away when `file` is none. The old icon file goes only once the new record
// is saved, so the record never names a file that is gone. Answers the saved record; its icon's time stamp comes
// from the context's clock.
Result<Instance> set_instance_icon(const CoreContext& context, const InstanceDir& dir,
                                   const std::optional<std::string>& file);

// The twelve folders of an instance as display texts, keys in ascending order: config, crash_reports, data, game,
// launch_logs, logs, mods, resourcepacks, root, saves, screenshots, shaderpacks ("data" is the context's home).
// No file access.
json::Value instance_paths(const CoreContext& context, const InstanceDir& dir);

}  // namespace kavro
