#include "launcher/src/commands/benchmark.hpp"

#include "core/account/accounts.hpp"
#include "core/app/paths.hpp"
#include "core/content/content.hpp"
#include "core/game/versions_file.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/presets.hpp"
#include "core/launch/memory.hpp"
#include "core/report/benchmarks.hpp"
#include "launcher/src/bridge/command_registration.hpp"

namespace kavro {

Result<LaunchRequest> benchmark_request(const CoreContext& core, std::string_view id, std::uint32_t seconds,
                                        const std::optional<std::string>& label) {
  const InstanceDir folder = TRY(InstanceDir::make(core.home, id));
  const Instance instance = TRY(load_instance(folder));
  if (!bundled_companion_jar(core, instance.minecraft))
    return fail(CoreError::unsupported(std::string(kBenchmarkNoCompanion)));
  if (!benchmark_supported(instance)) return fail(CoreError::unsupported(std::string(kBenchmarkUnsupported)));
  const std::size_t mods = TRY(count_enabled_content(folder, ContentKind::mod));
  const std::uint32_t heap = recommended_heap_mb(instance, mods);
  const PresetState preset_state = read_preset_state(folder);
  const BenchTags tags = benchmark_tags(instance, label, preset_state.preset, heap, mods);

  // An accounts file that cannot be read makes a demo run rather than no run.
  const auto accounts = load_accounts(core);

  LaunchRequest request;
  request.extra_jvm_args = bench_jvm_args(clamp_bench_seconds(seconds), tags);
  request.benchmark = true;
  request.demo = !accounts || !accounts->active;
  return request;
}

void register_benchmark_commands(CommandTable& table) {
  add_plain(table, "benchmark_run", {"id", "seconds", "label"},
            [](App& app, AppState& state, InstanceId id, std::uint32_t seconds,
               std::optional<std::string> label) -> Result<RawJson> {
              LaunchRequest request = TRY(benchmark_request(state.core, id, seconds, label));
              return RawJson::string(start_game_task(app, state, std::move(id), std::move(request)));
            });
}

}  // namespace kavro
