#include "launcher/src/commands/pack.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/catalogue/provider.hpp"
#include "core/modpack/pack_archive.hpp"
#include "core/modpack/pack_install.hpp"
#include "core/modpack/pack_names.hpp"
#include "core/modpack/pack_options.hpp"
#include "core/modpack/pack_remote.hpp"
#include "core/net/endpoints.hpp"
#include "launcher/src/bridge/command_registration.hpp"
#include "launcher/src/bridge/tasks.hpp"
#include "launcher/src/commands/catalogue.hpp"

namespace kavro {

namespace {

Result<RawJson> instance_result(const Instance& instance) { return RawJson{serialize_instance(instance)}; }

}  // namespace

void register_pack_commands(CommandTable& table) {
  // Needs no state: before set-up has finished only the catalogue's own hosts are allowed. Off the main thread,
  // since naming a CurseForge pack's optional files asks the catalogue.
  add_async(table, "pack_inspect", {"path"}, [](App& app, std::string path) -> Result<RawJson> {
    const std::shared_ptr<AppState> state = app.state();
    PackInfo info = TRY(read_pack(path, pack_download_hosts(state ? state->core.endpoints : Endpoints{})));
    // Without a readable key the rows keep their numbers.
    if (state)
      if (const auto client = provider_context(app, *state)) name_optional_curseforge_files(*client, info);
    return RawJson{pack_info_json(info)};
  });
  add_plain(table, "pack_install", {"path", "options"},
            [](App& app, AppState& state, std::string path, PackOptions options) -> Result<RawJson> {
              const std::string task = start_task(
                  app, state, "pack", std::nullopt,
                  [path = std::move(path), options = std::move(options)](TaskContext& task) -> Result<RawJson> {
                    const std::shared_ptr<AppState> shared = task.app.state();
                    const ProviderClient client = TRY(provider_context(task.app, *shared));
                    return instance_result(
                        TRY(create_pack_instance(shared->core, client, path, options, task.cancel, *task.progress)));
                  });
              return RawJson::string(task);
            });
  add_plain(table, "pack_resume", {"id"}, [](App& app, AppState& state, AnyInstanceId id) -> Result<RawJson> {
    const std::string task = start_task(app, state, "pack", id, [id](TaskContext& task) -> Result<RawJson> {
      const std::shared_ptr<AppState> shared = task.app.state();
      const ProviderClient client = TRY(provider_context(task.app, *shared));
      return instance_result(TRY(resume_pack(shared->core, client, id, task.cancel, *task.progress)));
    });
    return RawJson::string(task);
  });
  add_plain(table, "pack_install_remote", {"provider", "project", "version", "name"},
            [](App& app, AppState& state, Provider provider, std::string project, std::optional<std::string> version,
               std::optional<std::string> name) -> Result<RawJson> {
              const std::string task = start_task(
                  app, state, "pack", std::nullopt,
                  [provider, project = std::move(project), version = std::move(version),
                   name = std::move(name)](TaskContext& task) -> Result<RawJson> {
                    const std::shared_ptr<AppState> shared = task.app.state();
                    const ProviderClient client = TRY(provider_context(task.app, *shared));
                    return instance_result(TRY(install_remote_pack(shared->core, client, provider, project, version,
                                                                   name, task.cancel, *task.progress)));
                  });
              return RawJson::string(task);
            });
}

}  // namespace kavro
