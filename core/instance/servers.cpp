#include "core/instance/servers.hpp"

#include <algorithm>
#include <system_error>

#include "core/app/state_files.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

NbtCompound empty_server_root() {
  NbtCompound root;
  root.append("servers", NbtTag{NbtList{static_cast<std::uint8_t>(NbtKind::compound), {}}});
  return root;
}

// The text of a server compound's first "ip" when it is a String.
std::optional<std::string> address_of(const NbtTag& server) {
  const auto* compound = server.compound();
  if (!compound) return std::nullopt;
  const auto* ip = compound->find("ip");
  if (!ip || !ip->string()) return std::nullopt;
  return ip->string()->text();
}

}  // namespace

fs::path servers_file_path(const fs::path& game_folder) { return game_folder / "servers.dat"; }

Result<NbtCompound> read_servers(const fs::path& game_folder) {
  const auto path = servers_file_path(game_folder);
  std::error_code error;
  if (!fs::exists(path, error) || error) return empty_server_root();
  const auto bytes = TRY(read_state_file(path, kServersFileMaxBytes));
  return parse_nbt(bytes);
}

Result<void> write_servers(const fs::path& game_folder, const NbtCompound& root) {
  const auto path = servers_file_path(game_folder);
  const std::string bytes = write_nbt(root);
  // A file that would not read back (past the reader's limits) is refused before anything is written.
  if (!parse_nbt(bytes))
    return fail(CoreError::invalid("servers.dat would become unreadable with this change; it was left as it is."));
  // Through write_atomic, so a link named servers.dat_old is replaced rather than written through.
  if (auto old = read_state_file(path, kServersFileMaxBytes))
    discard_result(write_atomic(game_folder / "servers.dat_old", *old), "the old copy is a courtesy");
  return write_atomic(path, bytes);
}

std::vector<ServerEntry> server_entries(const NbtCompound& root) {
  std::vector<ServerEntry> servers;
  const auto* list_tag = root.find("servers");
  const auto* list = list_tag ? list_tag->list() : nullptr;
  if (!list) return servers;
  for (const auto& item : list->items) {
    auto address = address_of(item);
    if (!address) continue;
    const auto& server = *item.compound();
    ServerEntry entry;
    const auto* name = server.find("name");
    if (name && name->string() && !name->string()->bytes.empty())
      entry.name = name->string()->text();
    else
      entry.name = *address;
    entry.address = std::move(*address);
    if (const auto* icon = server.find("icon"); icon && icon->string()) entry.icon = icon->string()->text();
    servers.push_back(std::move(entry));
  }
  return servers;
}

Result<std::vector<ServerEntry>> list_servers(const fs::path& game_folder) {
  return server_entries(TRY(read_servers(game_folder)));
}

Result<void> add_server(const fs::path& game_folder, std::string_view name, std::string_view address) {
  const auto trimmed_address = trim_white_space(address);
  if (trimmed_address.empty() || has_white_space(trimmed_address))
    return fail(CoreError::invalid(std::string("Enter a server address like ") + std::string(kServerAddressExample)));
  // The file holds at most 65535 bytes of a text; a cut address would lead to another server.
  if (modified_utf8_from_utf8(trimmed_address).size() > 65535)
    return fail(CoreError::invalid("This server address is too long to be saved."));
  auto root = TRY(read_servers(game_folder));
  auto* list_tag = root.find("servers");
  if (!list_tag) {
    root.append("servers", NbtTag{NbtList{static_cast<std::uint8_t>(NbtKind::compound), {}}});
    list_tag = &root.entries.back().value;
  }
  auto* list = list_tag->list();
  if (!list) return fail(CoreError::invalid("servers.dat has no server list"));
  // Elements of another kind would be written under the compound id; keep the file readable by keeping its list
  // as it is and refusing.
  if (std::any_of(list->items.begin(), list->items.end(), [](const NbtTag& t) { return !t.compound(); }))
    return fail(CoreError::invalid("servers.dat has no server list"));
  list->element = static_cast<std::uint8_t>(NbtKind::compound);
  for (const auto& item : list->items)
    if (address_of(item) == trimmed_address) return {};
  auto trimmed_name = trim_white_space(name);
  if (trimmed_name.empty()) trimmed_name = trimmed_address;
  NbtCompound server;
  server.append("name", NbtTag::text(trimmed_name));
  server.append("ip", NbtTag::text(trimmed_address));
  list->items.push_back(NbtTag{std::move(server)});
  return write_servers(game_folder, root);
}

Result<void> remove_server(const fs::path& game_folder, std::string_view address) {
  auto root = TRY(read_servers(game_folder));
  if (auto* list_tag = root.find("servers"); list_tag && list_tag->list()) {
    auto& items = list_tag->list()->items;
    std::erase_if(items, [&](const NbtTag& item) { return address_of(item) == address; });
  }
  return write_servers(game_folder, root);
}

}  // namespace kavro
