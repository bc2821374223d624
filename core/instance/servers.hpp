// The multiplayer server list of an instance: minecraft/servers.dat, uncompressed NBT. Every entry read is kept
// and written back unchanged; only the servers added or removed change.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/instance/nbt.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct ServerEntry {
  std::string name;
  std::string address;
  std::optional<std::string> icon;
  bool operator==(const ServerEntry&) const = default;
};

constexpr auto json_record(json::Of<ServerEntry>) {
  return json::record("ServerEntry", json::field("name", &ServerEntry::name),
                      json::field("address", &ServerEntry::address), json::field("icon", &ServerEntry::icon));
}

// The example in the message for a blank or spaced address.
inline constexpr std::string_view kServerAddressExample = "play.example.com";

std::filesystem::path servers_file_path(const std::filesystem::path& game_folder);

// The root of servers.dat; a file that cannot be found reads as a root holding an empty "servers" list. One that is
// no regular file, can't be read or is larger than kServersFileMaxBytes is an io error saying so, read no further.
Result<NbtCompound> read_servers(const std::filesystem::path& game_folder);

// Refuses (invalid, nothing written) a tree whose bytes would not read back; otherwise copies servers.dat to
// servers.dat_old (a failing copy is ignored), then writes the tree through write_atomic.
Result<void> write_servers(const std::filesystem::path& game_folder, const NbtCompound& root);

// The servers of the root's first "servers" list that are compounds with a text "ip", in list order.
std::vector<ServerEntry> server_entries(const NbtCompound& root);

Result<std::vector<ServerEntry>> list_servers(const std::filesystem::path& game_folder);

// Appends {name, ip} unless a server with that address is there already. The address and the name are trimmed;
// a blank name becomes the address. An address too long for the file (over 65535 bytes) is refused (invalid), not
// cut.
Result<void> add_server(const std::filesystem::path& game_folder, std::string_view name, std::string_view address);

// Removes every server whose address is exactly `address`, and rewrites the file in every case.
Result<void> remove_server(const std::filesystem::path& game_folder, std::string_view address);

}  // namespace kavro
