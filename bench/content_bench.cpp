// Content of a 300-mod instance. View: the work of content_view (the lock with every jar's metadata in it, the scan
// for untracked files, the issues, the history, the journal test, the instance record) on 300 real jars plus 20
// untracked ones and 25 snapshots. Jar metadata: reading the descriptor of every one of the 300 jars, as an apply
// does for mods without identity. Identification: 300 local jars looked up against kavro-fakes (Modrinth knows 46
// of them by SHA-1, CurseForge one of the others by fingerprint, computed from the 254 store copies), all requests
// on loopback. Apply: content apply of 300 and of 1,000 new mods beside download_all of the same files. Update: an
// instance of 300 and of 1,000 mods updated to a new file of every mod beside download_all of the new files.
// kavro-fakes must have been built beside the benchmarks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/mod_jars.hpp"
#include "bench/paired_runs.hpp"
#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/base/zip.hpp"
#include "core/catalogue/provider.hpp"
#include "core/content/content.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/content_issues.hpp"
#include "core/content/history.hpp"
#include "core/content/identify.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/net/download.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/fakes_process.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace bench {

using namespace kavro;
namespace fs = std::filesystem;

constexpr int kMods = 300;
constexpr std::string_view kFakeCurseForgeKey = "kavro-fakes-curseforge-key";
const fs::path kCaptures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "modrinth";

// A Fabric mod jar: a descriptor that depends on and breaks a few others, and some class entries.
std::string mod_jar(const fs::path& scratch, int i) {
  const fs::path path = scratch / fmt::format("jar-{}.jar", i);
  ZipWriter writer = ZipWriter::create(path).value();
  (void)writer.add_bytes("fabric.mod.json",
                         fmt::format(R"({{"schemaVersion":1,"id":"mod{0}","version":"1.{0}.0","name":"Mod {0}",)"
                                     R"("depends":{{"fabricloader":">=0.15","minecraft":"1.20.1","mod{1}":">=1.0"}},)"
                                     R"("breaks":{{"mod{2}":"<1.0"}},"provides":["alias{0}"]}})",
                                     i, (i + 1) % kMods, (i + 7) % kMods));
  for (int c = 0; c < 20; ++c)
    (void)writer.add_bytes(fmt::format("net/mod{}/Class{}.class", i, c),
                           std::string(2000 + 37 * c, static_cast<char>(c)));
  (void)std::move(writer).commit();
  std::string bytes = read_whole_file(path).value_or("");
  fs::remove(path);
  return bytes;
}

struct Instance300 {
  fs::path scratch = fs::temp_directory_path() / fmt::format("kavro-content-bench-{}", ::getpid());
  CoreContext context;
  std::optional<InstanceDir> dir;
  std::vector<fs::path> jars;
  std::string error;

  Instance300() {
    context.home = scratch / "home";
    context.clock = system_clock();
    dir = InstanceDir::make(context.home, "bench").value();
    Instance instance = default_instance();
    instance.id = instance.name = "bench";
    instance.minecraft = "1.20.1";
    if (!save_instance(*dir, instance)) error = "cannot save the instance";
    ContentLock lock;
    for (int i = 0; i < kMods + 20; ++i) {
      const fs::path jar = dir->game() / "mods" / fmt::format("mod-{}.jar", i);
      if (!write_atomic(jar, mod_jar(scratch, i))) error = "cannot write a jar";
      if (i >= kMods) continue;  // untracked
      jars.push_back(jar);
      auto item = import_local_file(context, UntrackedFile{jar, jar.filename().string(), true, ContentKind::mod});
      if (!item)
        error = item.error().display();
      else
        lock.items.push_back(std::move(*item));
    }
    if (!write_atomic(dir->content_lock(), content_lock_text(lock))) error = "cannot write the lock";
    ManualClock clock(ManualClock::Instant{}, std::chrono::system_clock::now());
    for (int s = 0; s < 25; ++s) {
      clock.advance(std::chrono::seconds(1));
      if (!write_history_snapshot(*dir, "toggle", clock)) error = "cannot write a snapshot";
    }
  }
  ~Instance300() {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  }
};

Instance300& instance300() {
  static Instance300 s;
  return s;
}

void BM_ContentView300(benchmark::State& state) {
  Instance300& s = instance300();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const ContentLock lock = read_content_lock(*s.dir).value();
    const auto untracked = scan_untracked_files(*s.dir, lock.items);
    const auto issues = find_issues(lock);
    const auto history = list_history(*s.dir);
    const bool pending = journal_pending(*s.dir);
    const Instance instance = load_instance(*s.dir).value();
    std::string answer = json::write_compact(lock);
    for (const ContentIssue& issue : issues) answer += issue_json(issue);
    answer += json::write_compact(history) + json::write_compact(instance);
    bytes = answer.size() + untracked.size() + (pending ? 1 : 0);
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_ContentView300)->Unit(benchmark::kMillisecond);

// The two reads that make most of the view: the lock with every item's metadata, and the history (each of the 25
// files holds a whole saved lock that the reader steps over to reach its "meta").
void BM_ReadLock300(benchmark::State& state) {
  Instance300& s = instance300();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(read_content_lock(*s.dir));
}
BENCHMARK(BM_ReadLock300)->Unit(benchmark::kMillisecond);

void BM_ListHistory25(benchmark::State& state) {
  Instance300& s = instance300();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(list_history(*s.dir));
}
BENCHMARK(BM_ListHistory25)->Unit(benchmark::kMillisecond);

void BM_JarMetadata300(benchmark::State& state) {
  Instance300& s = instance300();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  for (auto _ : state)
    for (const fs::path& jar : s.jars) benchmark::DoNotOptimize(read_jar_metadata_file(jar));
}
BENCHMARK(BM_JarMetadata300)->Unit(benchmark::kMillisecond);

// 300 local items: the first file of every captured Modrinth version (the fake catalogue serves their bytes and
// knows their SHA-1s), the rest files it does not know.
void BM_Identify300(benchmark::State& state) {
  const fs::path scratch = fs::temp_directory_path() / fmt::format("kavro-identify-bench-{}", ::getpid());
  auto exe = executable_path();
  const fs::path fakes_exe = exe ? exe->parent_path().parent_path() / "kavro-fakes" : fs::path("kavro-fakes");
  auto server = fakes::FakesProcess::start(fakes_exe, scratch / "fakes-home");
  if (!server) return state.SkipWithError(server.error().display().c_str());
  CoreContext context;
  context.home = scratch / "home";
  context.clock = system_clock();
  context.http = build_http_client();
  context.endpoints = endpoints_under((*server)->base_url());

  ContentLock local;
  for (const auto& entry : fs::directory_iterator(kCaptures)) {
    if (!entry.path().filename().string().starts_with("project_versions_")) continue;
    const json::Value versions = json::parse(read_whole_file(entry.path()).value_or("[]")).value_or(json::Value());
    for (const json::Value& version : *versions.as_array()) {
      const json::Value& file = version.find("files")->as_array()->front();
      ContentItem item;
      item.provider = Provider::local;
      item.title = item.file_name = std::string(*file.find("filename")->as_str());
      item.sha1 = fakes::mirror_digest(fmt::format("modrinth-{}-0", *version.find("id")->as_str()),
                                       file.find("size")->as_u64().value_or(0));
      local.items.push_back(std::move(item));
    }
  }
  // One file CurseForge knows by its fingerprint (a JEI release), the rest 100 kB files neither knows; each has its
  // store copy, which the fingerprint is computed from.
  const auto stored_local = [&](std::string name, const std::string& bytes) {
    ContentItem item;
    item.provider = Provider::local;
    item.title = item.file_name = std::move(name);
    item.sha1 = sha1_hex(bytes);
    (void)write_atomic(store_path(context.home, item.sha1), bytes);
    local.items.push_back(std::move(item));
  };
  stored_local("jei.jar", fakes::mirror_bytes("curseforge-4593548", 1085640));
  for (int i = static_cast<int>(local.items.size()); i < kMods; ++i)
    stored_local(fmt::format("unknown-{}.jar", i), fakes::mirror_bytes(fmt::format("bench-unknown-{}", i), 100000));
  const ProviderClient client = provider_client(context, std::string(kFakeCurseForgeKey));
  const auto curseforge = curseforge_fingerprints(client);
  std::size_t identified = 0;
  {
    // The fake catalogue builds its data on the first request; that is not the launcher's time.
    ContentLock warm = local;
    (void)identify_files(context, curseforge.get(), warm, "1.20.1", Loader::fabric);
  }
  for (auto _ : state) {
    ContentLock lock = local;
    auto found = identify_files(context, curseforge.get(), lock, "1.20.1", Loader::fabric);
    if (!found) return state.SkipWithError(found.error().display().c_str());
    identified = found->size();
  }
  state.counters["identified"] = static_cast<double>(identified);
  server->reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}
BENCHMARK(BM_Identify300)->Unit(benchmark::kMillisecond);

// N mod jars of 20 KB to 2 MB, as an instance of small and large mods has them, served by kavro-fakes: real zips, so
// placing reads each one's descriptor. Version 2 of each mod is 1,000 bytes larger under a name of its own. The lock
// of them, and the same files as plain downloads into `plain`. Errors are a text (empty on success).
struct ServedMods {
  ContentLock lock{1, {}};
  std::vector<DownloadItem> plain;
  std::uint64_t bytes = 0;
};

std::string serve_mods(const std::string& base_url, const fs::path& scratch, std::size_t mods, int version,
                       ServedMods& out) {
  std::vector<bench::JarSpec> specs;
  for (std::size_t i = 0; i < mods; ++i)
    specs.push_back({fmt::format("mod{}", i),
                     20'000 + fakes::mix64(i) % 2'000'000 + 1'000 * static_cast<std::uint64_t>(version - 1),
                     fmt::format("mod-{:04}-{}.jar", i, version)});
  fs::create_directories(scratch);
  std::vector<bench::ServedJar> jars;
  if (std::string error = bench::serve_mod_jars(base_url, scratch, specs, jars); !error.empty()) return error;
  for (std::size_t i = 0; i < mods; ++i) {
    ContentItem item;
    item.provider = Provider::modrinth;
    item.kind = ContentKind::mod;
    item.project_id = item.slug = fmt::format("mod-{}", i);
    item.version_id = fmt::format("v{}-{}", i, version);
    item.title = fmt::format("Mod {}", i);
    item.file_name = specs[i].file_name;
    item.sha1 = jars[i].sha1;
    item.size = jars[i].size;
    item.urls = {jars[i].url};
    item.enabled = true;
    out.plain.push_back(DownloadItem{item.urls, scratch / "plain" / item.file_name, jars[i].size,
                                     ExpectedHash{HashAlgo::sha1, item.sha1}});
    out.bytes += jars[i].size;
    out.lock.items.push_back(std::move(item));
  }
  return {};
}

// A content change of N mods (`from` applied first, untimed, when given) beside download_all of the target's files
// alone: the halves in alternating order, each with a context (and so connections) of its own, 15 rounds; each half's
// median time, CPU time and the ratios (bench/paired_runs.hpp).
void run_apply_beside_download_all(benchmark::State& state, const fs::path& scratch, fakes::FakesProcess& server,
                                   const std::optional<ContentLock>& from, const ServedMods& to) {
  const auto fresh_context = [&](const fs::path& home, std::optional<CoreContext>& context) {
    std::error_code ignored;
    fs::remove_all(scratch / "plain", ignored);
    fs::remove_all(home, ignored);
    context.emplace();
    context->home = home;
    context->clock = system_clock();
    context->http = build_http_client();
    context->endpoints = endpoints_under(server.base_url());
    return std::string();
  };
  auto reporter = ProgressReporter::create("content", [](const ProgressSnapshot&) {});
  std::optional<CoreContext> apply_context;
  std::optional<CoreContext> download_context;
  const auto apply = [&](const ContentLock& target, std::string_view reason) -> std::string {
    const InstanceDir dir = InstanceDir::make(apply_context->home, "bench").value();
    const InstanceClaim claim = claim_instance("bench").value();
    auto applied = apply_content(*apply_context, claim, dir, target, reason, CancelToken(), *reporter,
                                 apply_context->download_concurrency);
    return applied ? std::string() : applied.error().display();
  };
  bench::Half change{"apply",
                     [&] {
                       fresh_context(scratch / "home", apply_context);
                       return from ? apply(*from, "install") : std::string();
                     },
                     [&] { return apply(to.lock, from ? "update" : "install"); }};
  bench::Half bare{"download_all", [&] { return fresh_context(scratch / "download-home", download_context); },
                   [&]() -> std::string {
                     auto downloaded = download_all(*download_context->http, to.plain, CancelToken(), *reporter,
                                                    "Files", download_context->download_concurrency);
                     return downloaded ? std::string() : downloaded.error().display();
                   }};
  bench::run_paired(state, change, bare);
  state.counters["files"] = static_cast<double>(to.lock.items.size());
  state.counters["MB"] = static_cast<double>(to.bytes) / 1e6;
}

// With `update`, N mods installed (untimed before each round: the old jars are second names of their store copies,
// as an apply places them) are updated to a new file of every one: the old jars are checked before they are
// deleted, and given store copies where the store lacks them. Without, N new mods are applied to an empty instance
// and store, so every jar is downloaded, placed and read for its identity. Beside download_all of the target's files.
void change_beside_download_all(benchmark::State& state, bool update) {
  const auto mods = static_cast<std::size_t>(state.range(0));
  const fs::path scratch =
      fs::temp_directory_path() / fmt::format("kavro-{}-bench-{}", update ? "update" : "apply", ::getpid());
  auto exe = executable_path();
  const fs::path fakes_exe = exe ? exe->parent_path().parent_path() / "kavro-fakes" : fs::path("kavro-fakes");
  auto server = fakes::FakesProcess::start(fakes_exe, scratch / "fakes-home");
  if (!server) return state.SkipWithError(server.error().display().c_str());
  ServedMods installed;
  ServedMods target;
  if (update)
    if (std::string error = serve_mods((*server)->base_url(), scratch, mods, 1, installed); !error.empty())
      return state.SkipWithError(error.c_str());
  if (std::string error = serve_mods((*server)->base_url(), scratch, mods, update ? 2 : 1, target); !error.empty())
    return state.SkipWithError(error.c_str());
  run_apply_beside_download_all(state, scratch, **server,
                                update ? std::optional<ContentLock>(installed.lock) : std::nullopt, target);
  server->reset();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

void BM_ContentApplyBesideDownloadAll(benchmark::State& state) { change_beside_download_all(state, false); }
BENCHMARK(BM_ContentApplyBesideDownloadAll)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

void BM_ContentUpdateBesideDownloadAll(benchmark::State& state) { change_beside_download_all(state, true); }
BENCHMARK(BM_ContentUpdateBesideDownloadAll)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(15);

}  // namespace bench

BENCHMARK_MAIN();
