// plan_update of an instance of 300 and of 1,000 mods against kavro-fakes: every mod installed at its older version,
// a newer one in the catalogue. Reports, per plan, the catalogue requests (one version list per mod, then the
// projects of the updates in one batch) and the CPU time of this process (the launcher's side: the fake server is
// another process) beside the wall time. kavro-fakes must have been built beside the benchmarks; it serves a
// catalogue of 1,000 made projects from a fixtures folder written here, and compresses as a catalogue front does
// (small answers go out as they are), so the figures are the client's own.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/paired_runs.hpp"
#include "core/app/context.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/content/resolve.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/fakes_process.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace bench {

using namespace kavro;
namespace fs = std::filesystem;

constexpr int kCatalogueMods = 1000;
constexpr std::uint64_t kFileSize = 4096;
const fs::path kFixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";

std::string version_json(int mod, int release) {
  const std::string id = fmt::format("V{:03}r{}", mod, release);
  return fmt::format(
      R"({{"id":"{0}","project_id":"Bnch{1:04}","author_id":"bench","featured":false,"name":"Mod {1} {2}.0",)"
      R"("version_number":"{2}.0","changelog":"","date_published":"2024-0{2}-01T00:00:00Z","downloads":1,)"
      R"("version_type":"release","status":"listed","files":[{{"hashes":{{"sha1":"","sha512":""}},"url":"",)"
      R"("filename":"mod{1}-{2}.0.jar","primary":true,"size":{3}}}],"dependencies":[)"
      R"({{"project_id":"Bnch0000","dependency_type":"required"}}],"game_versions":["1.21.4"],"loaders":["fabric"]}})",
      id, mod, release, kFileSize);
}

// The fixtures folder: the test fixtures, with 300 made projects beside the Modrinth captures.
fs::path write_fixtures(const fs::path& scratch) {
  const fs::path folder = scratch / "fixtures";
  fs::create_directories(folder / "modrinth");
  for (const auto& entry : fs::directory_iterator(kFixtures))
    if (entry.path().filename() != "modrinth")
      fs::create_directory_symlink(fs::absolute(entry.path()), folder / entry.path().filename());
  for (const auto& entry : fs::directory_iterator(kFixtures / "modrinth"))
    fs::create_symlink(fs::absolute(entry.path()), folder / "modrinth" / entry.path().filename());
  const std::string project = read_whole_file(kFixtures / "modrinth" / "made_project_plan-demo.json").value_or("");
  std::string projects = "[", versions = "[";
  for (int i = 0; i < kCatalogueMods; ++i) {
    json::Value record = json::parse(project).value();
    record["id"] = json::Value(fmt::format("Bnch{:04}", i));
    record["slug"] = json::Value(fmt::format("bench-mod-{}", i));
    record["title"] = json::Value(fmt::format("Bench Mod {}", i));
    projects += (i ? "," : "") + json::write_compact(record);
    versions += fmt::format("{}{},{}", i ? "," : "", version_json(i, 1), version_json(i, 2));
  }
  (void)write_atomic(folder / "modrinth" / "bench_projects.json", projects + "]");
  (void)write_atomic(folder / "modrinth" / "bench_versions.json", versions + "]");
  return folder;
}

void BM_PlanUpdate(benchmark::State& state) {
  const auto mods = static_cast<int>(state.range(0));
  const fs::path scratch = fs::temp_directory_path() / fmt::format("kavro-plan-bench-{}", ::getpid());
  auto exe = executable_path();
  const fs::path fakes_exe = exe ? exe->parent_path().parent_path() / "kavro-fakes" : fs::path("kavro-fakes");
  auto server =
      fakes::FakesProcess::start(fakes_exe, scratch / "fakes-home", {"--fixtures", write_fixtures(scratch).string()});
  if (!server) return state.SkipWithError(server.error().display().c_str());
  CoreContext context;
  context.http = build_http_client();
  context.endpoints = endpoints_under((*server)->base_url());

  ContentLock lock;
  for (int i = 0; i < mods; ++i) {
    ContentItem item;
    item.project_id = fmt::format("Bnch{:04}", i);
    item.version_id = fmt::format("V{:03}r1", i);
    item.title = fmt::format("Bench Mod {}", i);
    item.version_name = "1.0";
    item.file_name = fmt::format("mod{}-1.0.jar", i);
    item.sha1 = fakes::mirror_digest(fmt::format("modrinth-{}-0", *item.version_id), kFileSize);
    item.size = kFileSize;
    item.enabled = true;
    item.origin = i == 0 ? Origin::dependency : Origin::user;
    lock.items.push_back(std::move(item));
  }
  const ResolveTarget target{"1.21.4", Loader::fabric, 1'700'000'000};
  const ResolverCatalogue catalogue = provider_resolver_catalogue(provider_client(context));
  const auto requests = [&] {
    HttpRequest request;
    request.url = (*server)->base_url() + "/__control/stats";
    auto answer = http_send(*context.http, request);
    if (!answer) return std::uint64_t{0};
    const auto value = json::parse(answer->body);
    return value ? value->find("requests")->as_u64().value_or(0) : std::uint64_t{0};
  };
  (void)build_update_plan(catalogue, lock, target, std::nullopt);  // the fake builds its catalogue on first use
  std::uint64_t per_plan = 0;
  std::size_t replaced = 0;
  double cpu = 0;
  for (auto _ : state) {
    const std::uint64_t before = requests();
    const double cpu_before = bench::cpu_seconds();
    auto plan = build_update_plan(catalogue, lock, target, std::nullopt);
    cpu += bench::cpu_seconds() - cpu_before;
    per_plan = requests() - before - 1;
    if (!plan) return state.SkipWithError(plan.error().display().c_str());
    replaced = plan->changes.size();
  }
  state.counters["requests"] = static_cast<double>(per_plan);
  state.counters["replaced"] = static_cast<double>(replaced);
  state.counters["client_cpu_ms"] = 1e3 * cpu / static_cast<double>(state.iterations());
  server->reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}
BENCHMARK(BM_PlanUpdate)
    ->ArgName("mods")
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace bench

BENCHMARK_MAIN();
