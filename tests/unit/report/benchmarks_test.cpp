// Benchmark result files (reading, listing, deleting) and what starts a run: tags, JVM properties and the phase
// markers of the game's output.
#include "core/report/benchmarks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_record.hpp"
#include "support/bytes_read.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(BenchResults, ReadingRules) {
  struct Row {
    std::string text;
    bool readable;
  };
  // A result is read whole or refused: one bad field fails it, while unknown keys are ignored.
  // 4294967296 is one more than 32 unsigned bits can hold. Null is refused for the label but
  // accepted for fps_cap. An array of values is accepted in place of an object, and it may stop
  // early: 3 values pass, 17 pass, and an 18th is refused.
  const Row rows[] = {
      {R"({"id": "a"})", true},
      {R"({"id": "a", "unknown": {"x": [1]}})", true},
      {R"({"id": "a", "label": null})", false},
      {R"({"id": "a", "id": "b"})", false},
      {R"({"id": "a"} {})", false},
      {R"({"seconds": -1})", false},
      {R"({"seconds": 4294967296})", false},
      {R"({"frames": 1.5})", false},
      {R"({"series": [[0, 60], [1, 58.5]]})", true},
      {R"({"series": [[0, 60, 1]]})", false},
      {R"({"series": [[0]]})", false},
      {R"({"series": [["0", 1]]})", false},
      {R"({"tags": {"label": 5}})", false},
      {R"({"environment": {"gpu": {"name": "x"}, "fps_cap": null}})", true},
      {R"(["id", "label", 5])", true},
      {R"(["a","b",1,2,3.0,4,5,6,7,8,9,10,11,12,[],{},{}])", true},
      {R"(["a","b",1,2,3.0,4,5,6,7,8,9,10,11,12,[],{},{},0])", false},
      {"not json", false},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_bench_result(row.text).has_value(), row.readable) << row.text;

  // Comparing the whole struct shows that fields absent from the text keep their default values.
  const auto only_id = parse_bench_result(R"({"id": "x"})");
  ASSERT_TRUE(only_id);
  BenchResult expected;
  expected.id = "x";
  EXPECT_EQ(*only_id, expected);
  const auto series = parse_bench_result(R"({"series": [[0, 60], [1, 58.5]]})");
  EXPECT_EQ(series->series, (std::vector<BenchSample>{{0, 60}, {1, 58.5}}));
}

TEST(BenchResults, ListingNewestFirst) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const InstanceDir instance = test::instance_folder(dir.path());
  // The results folder does not exist yet, which gives an empty list and not a failure.
  EXPECT_TRUE(read_bench_results(instance).empty());
  const fs::path folder = bench_results_dir(instance);
  EXPECT_EQ(folder, instance.path() / "minecraft" / "kavro-bench");
  test::write_file(folder / "result-old.json", R"({"id": "old", "created": 100})");
  test::write_file(folder / "result-new.json", R"({"id": "new", "created": 300})");
  test::write_file(folder / "result-zero.json", R"({"id": "zero"})");
  // Nothing between the prefix and the suffix is still a result's name, and the id comes from the
  // content.
  test::write_file(folder / "result-.json", R"({"id": "empty-name", "created": 200})");
  test::write_file(folder / "result-other-id.json", R"({"id": "named-differently", "created": 250})");
  // The entries that must be left out carry created 999, so one that slipped through would stand
  // at the head of the list. The prefix and the extension are matched with their case.
  test::write_file(folder / "Result-cap.json", R"({"id": "cap", "created": 999})");
  test::write_file(folder / "result-up.JSON", R"({"id": "up", "created": 999})");
  test::write_file(folder / "result-x.json.bak", R"({"id": "bak", "created": 999})");
  // The closing brace is absent, so this does not parse. One unreadable file must not spoil the
  // rest of the listing.
  test::write_file(folder / "result-broken.json", R"({"id": "broken", "created": 999)");
  // A lone 0xE9 byte is é in Latin-1 but invalid UTF-8, so the file is skipped.
  test::write_file(folder / "result-latin1.json", "{\"id\": \"\xe9\", \"created\": 999}");
  fs::create_directories(folder / "result-folder.json");

  std::vector<std::string> ids;
  for (const BenchResult& result : read_bench_results(instance)) ids.push_back(result.id);
  // Sorted by created: 300, 250, 200, 100, and last the result without a time, which counts as 0.
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "named-differently", "empty-name", "old", "zero"}));
}

using test::bytes_read;

// A result as large as the companion mod writes: the longest lap's series (a pair per quarter second) and an
// environment naming a large pack's mods.
std::string largest_real_result() {
  std::string series;
  // 600 seconds at 4 samples each make 2400 pairs. Dividing by 7 and 3 yields long fractions, such
  // as 143.25 + 1/7, so the numbers take up nearly as much text as doubles can.
  for (int i = 0; i < 600 * 4; ++i)
    series += fmt::format("{}[{}, {}]", i ? ", " : "", 143.25 + i % 97 / 7.0, 16.666666666666668 + i % 13 / 3.0);
  std::string mods;
  for (int i = 0; i < 500; ++i)
    mods += fmt::format("{}\"some-mod-with-a-long-name-{} 1.20.1-4.5.6+fabric\"", i ? ", " : "", i);
  return fmt::format(
      R"({{"id": "real", "created": 500, "seconds": 600, "series": [{}], "environment": {{"mods": [{}]}}}})", series,
      mods);
}

// Only what the companion mod writes there is read: a link, a FIFO and a file far larger than any result under a
// result's name are left out, unopened or unread, and a real result of the largest size still lists.
TEST(BenchResults, ListingReadsOnlyResultFilesOfTheirSize) {
  test::ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  const fs::path folder = bench_results_dir(instance);
  const std::string real = largest_real_result();
  // Guards the test itself: if the generated result shrank, listing it would no longer show that
  // the size limit leaves room for large results.
  ASSERT_GT(real.size(), std::size_t{100'000});
  test::write_file(folder / "result-real.json", real);
  // Created later than the real result, so following the link to it would add a second id in
  // front.
  test::write_file(home.path() / "elsewhere.json", R"({"id": "elsewhere", "created": 900})");
  enum class Kind { link_outside, link_inside, padded, sparse, fifo };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"result-linked.json", Kind::link_outside},
      {"result-alias.json", Kind::link_inside},
      // A valid result padded with white space to 5 MiB.
      {"result-padded.json", Kind::padded},
      // 512 MiB that take no disk.
      {"result-sparse.json", Kind::sparse},
      {"result-fifo.json", Kind::fifo},
  };
  for (const Case& c : cases) {
    const fs::path entry = folder / c.name;
    switch (c.kind) {
      case Kind::link_outside: fs::create_symlink(home.path() / "elsewhere.json", entry); break;
      // The target is relative to the link's own folder. Following it would list "real" twice, so
      // even a link that stays inside the folder is left out.
      case Kind::link_inside: fs::create_symlink("result-real.json", entry); break;
      case Kind::padded:
        // White space after the object is valid JSON, so it is the size that keeps this file out
        // and not a parse error.
        test::write_file(entry, R"({"id": "padded", "created": 900})" + std::string(std::size_t{5} << 20, ' '));
        break;
      case Kind::sparse: {
        const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Growing an empty file with ftruncate leaves a hole: the size reads as 512 MiB although
        // no data was written.
        ASSERT_EQ(::ftruncate(fd, off_t{512} << 20), 0);
        ::close(fd);
        break;
      }
      // Opening a FIFO for reading normally blocks until a writer appears, so a listing that
      // opened it this way would hang the test.
      case Kind::fifo: ASSERT_EQ(::mkfifo(entry.c_str(), 0644), 0); break;
    }
  }

  // Taken after the files are set up, so that the difference below covers the listing alone.
  const std::uint64_t before = bytes_read();
  std::vector<std::string> ids;
  for (const BenchResult& result : read_bench_results(instance)) ids.push_back(result.id);
  // The limit is 1 MiB. The real result fits well within it, whereas reading the 5 MiB padded file
  // to its end would exceed it, even if its result were then thrown away.
  EXPECT_LT(bytes_read() - before, std::uint64_t{1} << 20);
  EXPECT_EQ(ids, std::vector<std::string>{"real"});
}

TEST(BenchResults, Deleting) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const fs::path folder = bench_results_dir(dir);
  test::write_file(folder / "result-Run-42.json", R"({"id": "Run-42"})");
  ASSERT_TRUE(delete_bench_result(dir, "Run-42"));
  EXPECT_FALSE(fs::exists(folder / "result-Run-42.json"));

  // Letters, digits and hyphens pass, as "Run-42" did above. Empty ids, dots, underscores, spaces
  // and both kinds of slash are refused as invalid, which keeps an id from reaching outside the
  // results folder.
  for (std::string_view bad : {"", "a_b", "a.b", "a b", "../x", "a/b", "a\\b"}) {
    auto result = delete_bench_result(dir, bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error().kind, ErrorKind::invalid);
    EXPECT_EQ(result.error().display(), "bad benchmark id");
  }
  // A well-formed id without a result is an io error, not an invalid one, and it names the path
  // where the file would be expected.
  auto missing = delete_bench_result(dir, "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_EQ(missing.error().path(), (folder / "result-gone.json").string());

  // A directory under a result's name is no result: deletion fails and leaves it in place.
  fs::create_directories(folder / "result-dir.json");
  EXPECT_FALSE(delete_bench_result(dir, "dir"));
  EXPECT_TRUE(fs::exists(folder / "result-dir.json"));
}

// The id names the result, not the file: a file may hold a result of another id than its name says.
TEST(BenchResults, DeletingTakesTheFileOfTheResultWithThatIdWhateverItIsNamed) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const fs::path folder = bench_results_dir(dir);
  // The names and ids are crossed on purpose. Deleting "b" by file name would remove
  // result-b.json, and with it the result "c".
  test::write_file(folder / "result-a.json", R"({"id": "b", "created": 2})");
  test::write_file(folder / "result-b.json", R"({"id": "c", "created": 1})");
  ASSERT_TRUE(delete_bench_result(dir, "b"));
  EXPECT_FALSE(fs::exists(folder / "result-a.json"));
  EXPECT_TRUE(fs::exists(folder / "result-b.json"));
  std::vector<std::string> ids;
  for (const BenchResult& result : read_bench_results(dir)) ids.push_back(result.id);
  EXPECT_EQ(ids, std::vector<std::string>{"c"});

  // A file named by the id that holds no result of it is not the result, and stays.
  test::write_file(folder / "result-d.json", "not a result");
  const auto none = delete_bench_result(dir, "d");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ErrorKind::io);
  EXPECT_TRUE(fs::exists(folder / "result-d.json"));
}

// Meets every condition for a benchmark, so that a test can change one field and know that this
// field caused the refusal.
Instance fabric_instance() {
  Instance instance = default_instance();
  instance.id = "pack";
  instance.minecraft = "1.21.1";
  instance.loader = Loader::fabric;
  instance.companion = true;
  return instance;
}

TEST(BenchRun, WhichInstancesCanRunABenchmark) {
  Instance instance = fabric_instance();
  EXPECT_TRUE(benchmark_supported(instance));
  instance.minecraft = "1.14";
  EXPECT_TRUE(benchmark_supported(instance));
  instance.minecraft = "1.13.2";
  EXPECT_FALSE(benchmark_supported(instance));
  // Starts afresh, because the version set above would already be refused and would hide the
  // effect of the companion flag.
  instance = fabric_instance();
  instance.companion = false;
  EXPECT_FALSE(benchmark_supported(instance));
  instance = fabric_instance();
  instance.loader = Loader::quilt;
  EXPECT_FALSE(benchmark_supported(instance));

  // Lengths are held between 10 and 600 seconds; 10 and 11 show that the lower bound and the value
  // just above it pass unchanged.
  EXPECT_EQ(clamp_bench_seconds(0), 10u);
  EXPECT_EQ(clamp_bench_seconds(10), 10u);
  EXPECT_EQ(clamp_bench_seconds(11), 11u);
  EXPECT_EQ(clamp_bench_seconds(5000), 600u);
}

TEST(BenchRun, Tags) {
  Instance instance = fabric_instance();
  instance.preset = "competitive";
  instance.gc = Gc::zgc_generational;
  instance.perf_profiles = {"base", "shaders"};
  // The preset passed in wins over the instance's own, so "smooth" is expected and not
  // "competitive". The order matters too: BenchTags is compared as a sequence, and the checks
  // below pick tags by index.
  EXPECT_EQ(benchmark_tags(instance, std::string("My run"), std::string("smooth"), 4096, 12),
            (BenchTags{{"label", "My run"},
                       {"preset", "smooth"},
                       {"memory_mb", "4096"},
                       {"gc", "zgcgenerational"},
                       {"profiles", "base,shaders"},
                       {"content", "12"}}));

  instance.preset.reset();
  instance.gc = Gc::g1;
  instance.perf_profiles.clear();
  // A label of nothing but white space counts as no label. The label then falls back to the
  // preset, and with no preset either, both read "none". An empty profile list stays an empty
  // string.
  const BenchTags blank = benchmark_tags(instance, std::string("  \t"), std::nullopt, 2048, 0);
  EXPECT_EQ(blank[0], (std::pair<std::string, std::string>{"label", "none"}));
  EXPECT_EQ(blank[1], (std::pair<std::string, std::string>{"preset", "none"}));
  EXPECT_EQ(blank[3].second, "g1");
  EXPECT_EQ(blank[4].second, "");
  // With a preset on the instance again and no label given, the label becomes "competitive".
  instance.preset = "competitive";
  EXPECT_EQ(benchmark_tags(instance, std::nullopt, std::nullopt, 2048, 0)[0].second, "competitive");
}

TEST(BenchRun, JvmProperties) {
  // The second value is split into pieces because a hex escape swallows every hex digit after it:
  // "\x7fb" would be one escape, not DEL followed by b.
  const BenchTags tags = {{"label", "say \"hi\"\nnow ${x}"},
                          {"preset",
                           "a\x7f"
                           "b\xc2\x85"
                           "c d\xc3\xa9"}};
  // Quotes and control characters are removed without a substitute, so "hi", the newline and "now"
  // join into "hinow". DEL and U+0085 (bytes C2 85) go as well, while é (C3 A9) and the text ${x}
  // are kept.
  EXPECT_EQ(
      bench_jvm_args(30, tags),
      (std::vector<std::string>{"-Dkavro.bench.create=Kavro Benchmark:20261031", "-Dkavro.bench.run=30",
                                "-Dkavro.bench.tag.label=say hinow ${x}", "-Dkavro.bench.tag.preset=abc d\xc3\xa9"}));
}

TEST(BenchRun, PhaseMarkers) {
  struct Row {
    std::string line;
    std::optional<std::string> phase;
  };
  // The phase is the word after the marker, up to the next white space. The bytes E3 80 80 are
  // U+3000, the ideographic space, which counts as white space here. A marker with nothing after
  // it, one joined to the next word, or one followed by a second marker gives no phase; in that
  // last row "late" must not be picked up.
  const Row rows[] = {
      {"[12:00:00] [Render thread/INFO]: KAVRO_BENCH_PHASE warmup done", "warmup"},
      {"KAVRO_BENCH_PHASE    measure", "measure"},
      {"text KAVRO_BENCH_PHASE \xe3\x80\x80run\tnext", "run"},
      {"ends with the marker KAVRO_BENCH_PHASE ", std::nullopt},
      {"KAVRO_BENCH_PHASE KAVRO_BENCH_PHASE late", std::nullopt},
      {"KAVRO_BENCH_PHASEwarmup", std::nullopt},
      {"no marker", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_bench_phase(row.line), row.phase) << row.line;
  EXPECT_TRUE(has_bench_result_marker("[Render thread/INFO]: KAVRO_BENCH_RESULT /x/result-1.json"));
  // A phase line is not a result line, even when its phase suggests that something was saved.
  EXPECT_FALSE(has_bench_result_marker("KAVRO_BENCH_PHASE saved"));
}

}  // namespace
}  // namespace kavro
