#include "launcher/src/commands/bootstrap.hpp"

#include <algorithm>

#include "core/account/accounts.hpp"
#include "core/base/redact.hpp"
#include "core/base/version.hpp"
#include "core/game/versions_file.hpp"
#include "core/json/json_record.hpp"
#include "core/launch/memory.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "launcher/src/commands/instance.hpp"

namespace kavro {

namespace {

// The computer's facts, in the page's key order.
RawJson system_facts(const SystemInfo& info) {
  return RawObject()
      .add("total_memory_mb", RawJson::of(json::Value(info.total_memory_mb)))
      .add("available_memory_mb", RawJson::of(json::Value(info.available_memory_mb)))
      .add("cpu_threads", RawJson::of(json::Value(info.cpu_threads)))
      .add("os", RawJson::string(info.os))
      .done();
}

// The keys below belong to later subsystems; each carries its empty or default value until that subsystem
// fills it in.

// The memory advice for the total memory and the "optimized" workload.
RawJson memory_plan(const SystemInfo& info) {
  const auto total = static_cast<std::uint32_t>(std::min<std::uint64_t>(info.total_memory_mb, UINT32_MAX));
  return RawJson{serialize_memory_plan(memory_advice(total, Workload{WorkloadKind::optimized, 0}))};
}

// Every instance in list order, each in its page form. Unreadable instances are left out; listing never fails.
Result<RawJson> instances(AppState& state) { return instances_list_json(state); }

// The accounts file in its compact page form, and why it is empty when it cannot be loaded (and no backup replaces
// it): the rest of the launcher works without it.
struct AccountsView {
  RawJson accounts;
  RawJson error = RawJson::null();
};
AccountsView accounts(const AppState& state) {
  auto loaded = load_accounts(state.core);
  if (loaded) return {RawJson{serialize_accounts_file(*loaded)}};
  return {RawJson{serialize_accounts_file(AccountsFile{})}, RawJson::string(redact(loaded.error().display()))};
}

// The versions file: its targets, the game versions whose companion jar this build has, and its default version.
struct VersionsView {
  RawJson targets{"[]"};
  RawJson companions{"[]"};
  std::string default_version;
};
VersionsView versions_view(AppState& state) {
  const VersionsFile versions = load_versions_file(state.core);
  RawArray companions;
  const auto add_when_bundled = [&](const std::string& jar, const std::string& minecraft) {
    if (find_companion_jar(state.core.companion_dirs, jar)) companions.add(RawJson::string(minecraft));
  };
  for (const Target& target : versions.targets) add_when_bundled(target.companion_jar, target.minecraft);
  for (const Companion& companion : versions.companions)
    for (const std::string& minecraft : companion.minecraft) add_when_bundled(companion.jar, minecraft);
  return {RawJson{json::write_compact(versions.targets)}, std::move(companions).done(), versions.default_version};
}

RawJson running_games(AppState& state) {
  auto ids = state.games->with([](const GameMap& games) {
    std::vector<std::string> out;
    for (const auto& [id, game] : games) out.push_back(id);
    return out;
  });
  RawArray array;
  for (const auto& id : ids) array.add(RawJson::string(id));
  return std::move(array).done();
}

// What start-up could not do, for the page to show once, each with its title.
RawJson notices(const AppState& state) {
  RawArray array;
  for (const StartNotice& notice : state.notices)
    array.add(
        RawObject().add("title", RawJson::string(notice.title)).add("detail", RawJson::string(notice.detail)).done());
  return std::move(array).done();
}

template <class T>
RawJson optional_json(const std::optional<T>& value) {
  return value ? RawJson::of(json::Value(*value)) : RawJson::null();
}

}  // namespace

std::optional<std::string> start_page(const std::vector<std::string>& process_args) {
  constexpr std::string_view kPrefix = "--page=";
  for (const auto& argument : process_args) {
    if (!json::valid_utf8(argument)) continue;
    if (argument.starts_with(kPrefix)) return argument.substr(kPrefix.size());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> refresh_rate(std::optional<std::uint32_t> override_hz,
                                          std::optional<std::uint32_t> display_hz) {
  if (override_hz) return override_hz;
  if (display_hz && *display_hz >= 2) return display_hz;
  return std::nullopt;
}

Result<RawJson> bootstrap(App& app, AppState& state) {
  const Settings settings = settings_snapshot(state);
  const SystemInfo info = probe_system();
  RawJson system = system_facts(info);
  VersionsView versions = versions_view(state);
  RawJson memory = memory_plan(info);
  RawJson instance_list = TRY(instances(state));
  AccountsView accounts_file = accounts(state);
  const bool curseforge = curseforge_configured(app);
  const auto rate = refresh_rate(settings.refresh_rate_override, app.display_refresh_rate());
  RawJson running = running_games(state);

  return RawObject()
      .add_text("settings", serialize_settings(settings))
      .add("system", system)
      .add("memory", memory)
      .add("instances", instance_list)
      .add("accounts", accounts_file.accounts)
      .add("accounts_error", accounts_file.error)
      .add("targets", versions.targets)
      .add("companions", versions.companions)
      .add("default_version", RawJson::string(versions.default_version))
      .add("curseforge_configured", RawJson::boolean(curseforge))
      .add("refresh_rate", optional_json(rate))
      .add("running", running)
      .add("data_dir", RawJson::string(path_display(state.core.home)))
      .add("version", RawJson::string(APP_VERSION))
      .add("start_page", optional_json(start_page(app.process_args())))
      .add("dev", RawJson::boolean(false))
      .add("notices", notices(state))
      .done();
}

void register_bootstrap_commands(CommandTable& table) {
  add_plain(table, "bootstrap", [](App& app, AppState& state) { return bootstrap(app, state); });
}

}  // namespace kavro
