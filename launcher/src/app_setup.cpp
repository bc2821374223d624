#include "launcher/src/app_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/account/accounts.hpp"
#include "core/app/backups.hpp"
#include "core/app/home_lock.hpp"
#include "core/app/paths.hpp"
#include "core/app/prepare_home.hpp"
#include "core/app/settings.hpp"
#include "core/app/update.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/base/version.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/option_edits.hpp"
#include "core/instance/presets.hpp"
#include "core/instance/worlds.hpp"
#include "core/modpack/pack_install.hpp"
#include "core/report/autotune.hpp"
#include "launcher/src/account_bridge/listener.hpp"
#include "launcher/src/account_bridge/operations.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// The start-up notice of an undo that could not be done: a refused backup is never tried again, anything else is.
StartNotice undo_notice(std::string_view instance, std::string_view what, const CoreError& error) {
  const bool again = error.kind != ErrorKind::invalid;
  return {"An interrupted change could not be undone",
          fmt::format("{} on {} was cut short and could not be undone: {}. {}", what, instance, redact(error.display()),
                      again ? "It will be tried again at the next start."
                            : "Its option files stay as the interrupted change left them.")};
}

// Finishes or undoes what a kill cut short, before anything lists or opens an instance: half copies and the rest of
// deletes (instances, backups, worlds) go, an auto-tune or a rewrite of option files is put back as it was before,
// and half-written backups are removed. A failure never stops this start: it becomes a notice for the player, and
// its mark stays for the next start unless no start could do better. Answers the notices.
std::vector<StartNotice> recover_interrupted_work(const CoreContext& core) {
  std::vector<StartNotice> notices;
  (void)remove_interrupted_copies(core.home);
  (void)finish_backup_removals(core.home);
  struct Found {
    InstanceDir dir;
    std::string folder;
    std::string shown;
    bool pack_installing;  // a pack's install under way or cut short, by the record read here
  };
  std::vector<Found> found;
  std::error_code error;
  for (fs::directory_iterator it(instances_dir(core.home), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code status_error;
    if (!fs::is_directory(it->symlink_status(status_error))) continue;
    // By the folder's bytes: a name that is not text, or starts with U+FFFD, has an id of its own form.
    const std::string name = it->path().filename().native();
    const std::string id = InstanceDir::id_of_folder(name);
    auto dir = InstanceDir::make(core.home, id);
    if (!dir || name.starts_with('.')) continue;
    // Named as the library lists it; the folder's name as text only when its record cannot be read.
    const auto record = load_instance(*dir);
    const bool pack_installing = record && record->pack && record->state.status == InstallStatus::installing;
    found.push_back({std::move(*dir), name_text(name), record ? record->name : name_text(name), pack_installing});
  }
  for (const Found& instance : found) {
    // A game that a launcher gone since started still runs from its folder and holds its lock: what lies there is
    // its run's, not a kill's leftovers, until it ends.
    if (game_runs_in_folder(instance.dir)) continue;
    // Two instances of one name are told apart by their folders, so the notice names the one meant.
    const auto namesakes = std::ranges::count(found, instance.shown, &Found::shown);
    const std::string shown =
        namesakes > 1 ? fmt::format("{} (folder {})", instance.shown, instance.folder) : instance.shown;
    if (auto undone = undo_interrupted_autotune(core, instance.dir); !undone)
      notices.push_back(undo_notice(shown, "An auto-tune", undone.error()));
    if (auto undone = undo_interrupted_option_change(instance.dir); !undone)
      notices.push_back(undo_notice(shown, "A change of the option files", undone.error()));
    (void)remove_partial_backups(instance.dir);
    // Another home sharing the folder may be deleting a world or installing the pack right now: what it has under
    // way is its own. A pack's install a kill cut short is offered again as unfinished.
    if (auto claim = claim_instance(instance.dir)) {
      (void)finish_world_removals(instance.dir);
      if (instance.pack_installing) (void)mark_cut_short_pack_install(instance.dir);
    }
  }
  return notices;
}

// Staged updates no newer than this program are left from before a newer release was installed another way. The
// one this program runs from stays. A package a kill cut short while it was unpacked is removed too: the home's lock
// is held, so no other process is unpacking one.
void clear_update_leftovers(const fs::path& home) {
  (void)remove_abandoned_staging(updates_dir(home));
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) remove_outdated_releases(updates_dir(home), APP_VERSION, self);
}

// Backs up the state files after a version change. A failed backup is tried again at the next start; it never
// stops this one. Answers the backup made, if any.
std::optional<UpgradeBackup> back_up_on_upgrade(const fs::path& home, const Clock& clock) {
  auto backup = backup_on_upgrade(home, APP_VERSION, clock);
  if (!backup) return std::nullopt;
  return std::move(*backup);
}

// A notice for each file the backup left out for its size, one for all the links it left out and one for all it could
// not read; a file whose own notice says already why it was not read (`said`) is not named again.
std::vector<StartNotice> backup_notices(const std::optional<UpgradeBackup>& backup, const std::vector<fs::path>& said) {
  std::vector<StartNotice> notices;
  if (!backup) return notices;
  const auto unsaid = [&](const std::vector<fs::path>& files) {
    std::vector<fs::path> left;
    for (const fs::path& file : files)
      if (std::ranges::find(said, file) == said.end()) left.push_back(file);
    return left;
  };
  for (const fs::path& file : unsaid(backup->left_out))
    notices.push_back({"The start-up backup left out a file far too large",
                       fmt::format("The backup made at this start left out {}: it is larger than that file can be.",
                                   path_display(file))});
  const std::vector<fs::path> linked = unsaid(backup->linked);
  if (!linked.empty()) {
    std::string names;
    for (const fs::path& entry : linked) names += (names.empty() ? "" : ", ") + path_display(entry);
    notices.push_back({"The start-up backup left out linked files",
                       fmt::format("The backup made at this start left out {}: {} a link, and the backup copies no "
                                   "file a link leads to.",
                                   names, linked.size() == 1 ? "it is" : "each is")});
  }
  const std::vector<fs::path> unreadable = unsaid(backup->unreadable);
  if (!unreadable.empty()) {
    std::string names;
    for (const fs::path& entry : unreadable) names += (names.empty() ? "" : ", ") + path_display(entry);
    notices.push_back({"The start-up backup left out what it cannot read",
                       fmt::format("The backup made at this start left out {}: {} cannot be read.", names,
                                   unreadable.size() == 1 ? "it" : "they")});
  }
  return notices;
}

// The settings, or the defaults with a notice when settings.json is there and cannot be read: the window still
// opens and says why, and the file stays as it is (save_settings refuses to replace it).
Settings settings_or_defaults(const fs::path& home, const SetupOptions& options, const Clock& clock,
                              std::vector<StartNotice>& notices) {
  auto loaded = load_settings(home, options.env, clock);
  if (loaded) return std::move(*loaded);
  notices.push_back({"Settings could not be read",
                     fmt::format("{}. The launcher runs with the default settings and leaves the file as it is; "
                                 "settings are not saved until it can be read.",
                                 redact(loaded.error().display()))});
  Settings defaults = default_settings();
  complete_settings(defaults, options.env);
  return defaults;
}

// A home the player can't read, write or enter fails every later step in some other place: said once, naming the
// home. Only a folder is checked; a missing home is made by the lock, and a file there fails where it is made.
Result<void> check_home_access(const fs::path& home) {
  std::error_code error;
  if (!fs::is_directory(home, error)) return {};
  // Effective ids, as the file system judges this process.
  if (::faccessat(AT_FDCWD, home.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) return fail(io_error_errno(home));
  return {};
}

// The nearest part of `path` (itself or a parent) that exists, followed through links; empty when none does.
fs::path nearest_existing(const fs::path& path) {
  for (fs::path part = path; !part.empty(); part = part.parent_path()) {
    std::error_code error;
    if (fs::exists(part, error)) return part;
    if (part == part.parent_path()) break;
  }
  return {};
}

}  // namespace

Result<void> setup_app(App& app, const SetupOptions& options) {
  const std::filesystem::path home = home_dir_from(options.env);
  // Before anything in the home is read or written: a second process would write under the first one's claims.
  TRY(check_home_access(home));
  std::shared_ptr<HomeLock> home_lock = options.home_lock;
  if (!home_lock) home_lock = std::make_shared<HomeLock>(TRY(lock_home(home)));
  TRY(ensure_layout(home));
  (void)remove_interrupted_writes(home);
  clear_update_leftovers(home);
  const std::optional<UpgradeBackup> backup = back_up_on_upgrade(home, *app.clock());

  std::optional<AccountBridge> account_bridge;
  if (auto listener = open_account_bridge_listener()) {
    account_bridge = AccountBridge{listener->key, listener->port};
    // Masked from the start: the key reaches the game's command line, which shows up in logs and reports.
    register_secret(listener->key, "bridge_key");
    account_bridge_accept_loop(
        app.runtime(), std::move(listener->socket), std::move(listener->key),
        [&app](const AccountBridgeRequest& request) { return run_account_bridge_op(app, request); });
  }

  std::vector<StartNotice> settings_notices;
  Settings settings = settings_or_defaults(home, options, *app.clock(), settings_notices);
  CoreContext core = TRY(make_core_context(home, options.env, options.service_addresses));
  if (options.resource_dir) {
    core.companion_dirs.insert(core.companion_dirs.begin(),
                               {*options.resource_dir, *options.resource_dir / "resources"});
  }
  core.download_concurrency = static_cast<std::size_t>(settings.download_concurrency);
  // One clock for the whole program, so a test's clock reaches the core operations too.
  core.clock = app.clock();
  if (options.allow_asset_folder) options.allow_asset_folder(instances_dir(home));
  std::vector<StartNotice> notices;
  std::vector<fs::path> said;
  for (const std::string& notice : options.notices) notices.push_back({"An update was set aside", notice});
  notices.insert(notices.end(), settings_notices.begin(), settings_notices.end());
  if (!settings_notices.empty()) said.emplace_back("settings.json");
  // Everything else still works; the accounts say why they are not listed.
  if (auto accounts = load_accounts(core); !accounts) {
    notices.push_back(
        {"Accounts could not be read", fmt::format("{}. No account is listed and none is saved until it can be read.",
                                                   redact(accounts.error().display()))});
    said.push_back(accounts_file_path(home).lexically_relative(home));
  }
  for (StartNotice& notice : recover_interrupted_work(core)) notices.push_back(std::move(notice));
  for (StartNotice& notice : backup_notices(backup, said)) notices.push_back(std::move(notice));

  auto state = std::make_shared<AppState>();
  state->notices = std::move(notices);
  state->home_lock = std::move(home_lock);
  state->core = std::move(core);
  state->account_bridge = std::move(account_bridge);
  state->settings.set(std::move(settings));
  app.manage(std::move(state));
  return {};
}

std::string setup_failure_text(const CoreError& error) {
  return fmt::format("Failed to setup app: {}", error.display());
}

SetupFailureMessage describe_setup_failure(const CoreError& error, const fs::path& home) {
  constexpr std::string_view kAgain = "then start the launcher again.";
  const std::string home_text = path_display(home);
  if (error.kind == ErrorKind::conflict)
    return {error.display(), "Close the launcher that is open, or use the window it has open."};
  // The lock file's opening refuses a folder at its name without a system error: the folder itself says why.
  const fs::path lock = home / "launcher.lock";
  std::error_code lock_error;
  if (error.kind == ErrorKind::invalid && fs::symlink_status(lock, lock_error).type() == fs::file_type::directory)
    return {fmt::format("{} must be a file, the mark of the launcher using its data folder, but it is a folder.",
                        path_display(lock)),
            fmt::format("Move or rename that folder, {}", kAgain)};
  if (error.kind != ErrorKind::io)
    return {fmt::format("{} (data folder {})", error.display(), home_text),
            fmt::format("Check that folder, {}", kAgain)};
  const fs::path path(error.target);
  const std::string path_text = path_display(path);
  const int code =
      error.os_error.category() == std::system_category() || error.os_error.category() == std::generic_category()
          ? error.os_error.value()
          : 0;
  std::error_code status_error;
  if (code == EISDIR || (path.filename() == "launcher.lock" && fs::is_directory(path, status_error)))
    return {fmt::format("{} must be a file, the mark of the launcher using its data folder, but it is a folder.",
                        path_text),
            fmt::format("Move or rename that folder, {}", kAgain)};
  if (code == ENOTDIR || code == EEXIST) {
    const fs::path blocker = nearest_existing(path);
    const bool folder_there = blocker.empty() || fs::is_directory(blocker, status_error);
    if (!folder_there) {
      const std::string what = path == home ? "the launcher's data folder" : "a folder of the launcher's data";
      return {blocker == path ? fmt::format("{} must be {}, but it is a file.", path_text, what)
                              : fmt::format("{} must be {}, but {} is a file.", path_text, what, path_display(blocker)),
              fmt::format("Move or rename that file, {}", kAgain)};
    }
  }
  if (code == EACCES || code == EPERM)
    return {fmt::format("The launcher may not read or write {}: {}.", path_text, error.detail),
            fmt::format("Give your user read and write access to that folder, {}", kAgain)};
  if (code == EROFS)
    return {fmt::format("{} is on a read-only file system.", path_text),
            fmt::format("Make that disk writable, or start the launcher with KAVRO_HOME set to a folder on a "
                        "writable disk; {}",
                        kAgain)};
  return {fmt::format("{} (data folder {})", error.display(), home_text), fmt::format("Check that folder, {}", kAgain)};
}

}  // namespace kavro
