// Masking runs on every game output line, so a line with nothing to mask must stay cheap.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/redact.hpp"

namespace {

// Fills the secret list with six values of mixed lengths, from a short key to a 1200-character
// token, before either benchmark times a line. The static's initialiser runs on the first call
// only, so both benchmarks can call this, in any order or alone under a filter, and register
// nothing twice.
void register_typical_secrets() {
  static const bool done = [] {
    kavro::register_secret(std::string(1200, 'R'), "refresh_token");
    kavro::register_secret("M.C123_BAY.0.U.-Cabcdefghijklmnopqrstuvwxyz0123456789", "msa_token");
    kavro::register_secret(std::string(400, 'X'), "xbl_token");
    kavro::register_secret(std::string(420, 'S'), "xsts_token");
    kavro::register_secret(std::string(300, 'T'), "mc_token");
    kavro::register_secret("$2a$10$abcdefghijklmnopqrstuv", "curseforge_key");
    return true;
  }();
  (void)done;
}

void BM_RedactLineWithNothingToMask(benchmark::State& state) {
  register_typical_secrets();
  // Holds none of the registered values, so the loop times a search that finds nothing.
  const std::string line =
      "[12:34:56] [Render thread/INFO]: Loaded 1234 recipes, 56 advancements and 7 toasts in 0.42 seconds "
      "from mods/sodium-fabric-0.5.8+mc1.20.1.jar";
  for (auto _ : state) benchmark::DoNotOptimize(kavro::redact(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedactLineWithNothingToMask);

void BM_RedactCommandLine(benchmark::State& state) {
  register_typical_secrets();
  // The 300 T's equal the registered mc_token exactly; change both lengths together, or this line
  // stops holding that secret.
  const std::string line = "java -Xmx4G net.minecraft.client.main.Main --username Steve --accessToken " +
                           std::string(300, 'T') + " --version 1.20.1 --gameDir /games/x";
  for (auto _ : state) benchmark::DoNotOptimize(kavro::redact(line));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RedactCommandLine);

}  // namespace

BENCHMARK_MAIN();
