#include "core/launch/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app/context.hpp"
#include "core/launch/memory.hpp"
#include "core/platform/platform.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// ---------------------------------------------------------------------------------------------------------------
// Heap and collector.

const std::vector<std::string> kG1 = {"-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC",
                                      "-XX:G1NewSizePercent=20",          "-XX:G1ReservePercent=20",
                                      "-XX:MaxGCPauseMillis=50",          "-XX:G1HeapRegionSize=32M"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(JvmMemoryArgs, CollectorTable) {
  struct Row {
    std::uint32_t java, heap;
    Gc gc;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {17, 8192, Gc::zgc_generational, concat({"-Xmx8192M", "-Xms4096M"}, kG1)},
      {21,
       8192,
       Gc::zgc_generational,
       {"-Xmx8192M", "-Xms4096M", "-XX:+UseZGC", "-XX:+ZGenerational", "-XX:+UseStringDeduplication"}},
      {22,
       4096,
       Gc::zgc_generational,
       {"-Xmx4096M", "-Xms2048M", "-XX:+UseZGC", "-XX:+ZGenerational", "-XX:+UseStringDeduplication"}},
      {23, 4096, Gc::zgc_generational, {"-Xmx4096M", "-Xms2048M", "-XX:+UseZGC", "-XX:+UseStringDeduplication"}},
      {21, 8192, Gc::g1, concat(concat({"-Xmx8192M", "-Xms4096M"}, kG1), {"-XX:+UseStringDeduplication"})},
      {21, 4095, Gc::zgc_generational,
       concat(concat({"-Xmx4095M", "-Xms2047M"}, kG1), {"-XX:+UseStringDeduplication"})},
      {8, 1024, Gc::g1, concat({"-Xmx1024M", "-Xms512M"}, kG1)},
      {8, 1026, Gc::g1, concat({"-Xmx1026M", "-Xms513M"}, kG1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "java " << row.java << " heap " << row.heap);
    EXPECT_EQ(jvm_memory_args(row.java, row.heap, row.gc), row.expected);
  }
}

std::uint32_t megabytes(std::string_view argument) {
  return static_cast<std::uint32_t>(std::stoul(std::string(argument.substr(4))));
}

TEST(JvmMemoryArgs, MinimumNeverAboveMaximum) {
  // Every heap the advice produces, and small fixed heaps an instance may carry.
  std::vector<std::uint32_t> heaps = {1, 256, 511, 512, 513};
  for (std::uint32_t total = 0; total <= 131072; total += 512)
    for (const auto& workload : {Workload{WorkloadKind::vanilla, 0}, Workload{WorkloadKind::optimized, 0},
                                 Workload{WorkloadKind::modpack, 500}})
      heaps.push_back(memory_advice(total, workload).recommended_mb);
  for (const auto heap : heaps) {
    const auto args = jvm_memory_args(21, heap, Gc::zgc_generational);
    EXPECT_LE(megabytes(args[1]), megabytes(args[0])) << heap;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Placeholders.

TEST(ExpandPlaceholders, Cases) {
  const PlaceholderTable table{{"a", "A"}, {"path", "${a}"}, {"", "EMPTY"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"}, {"${a}", "A"},       {"x${a}y${a}z", "xAyAz"}, {"${missing}", "${missing}"},
      {"${a", "${a"},     {"${a}${a", "A${a"}, {"${path}", "${a}"},  // values are not scanned again
      {"${}", "EMPTY"},   {"$a}", "$a}"},      {"${A}", "${A}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_placeholders(in, table), out) << in;
  EXPECT_EQ(expand_placeholders("${}", {}), "${}");
}

// ---------------------------------------------------------------------------------------------------------------
// The whole command.

struct LaunchFixture : ::testing::Test {
  test::ScratchDir scratch;
  CoreContext context;
  Instance instance = default_instance();
  const Platform& windows = windows_platform();

  InstanceDir dir() const { return test::instance_folder(context.home, instance.id); }

  LaunchFixture() {
    context.home = scratch.path();
    context.platform = windows;
    instance.id = "inst";
    instance.gc = Gc::g1;
  }

  static VersionJson version(std::string_view name) {
    auto read =
        decode_version_json(test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "mojang" / (std::string(name) + ".json")));
    EXPECT_TRUE(read) << read.error().text();
    return std::move(*read);
  }

  std::vector<ResolvedLibrary> libraries(const VersionJson& v) {
    auto resolved = resolve_libraries(v, context.home / "libraries", rule_context(windows), "https://l/");
    EXPECT_TRUE(resolved);
    return std::move(*resolved);
  }

  std::string text(const fs::path& path) const {
    std::string t = path.string();
    std::replace(t.begin(), t.end(), '/', '\\');
    return t;
  }

  static std::ptrdiff_t index_of(const std::vector<std::string>& args, std::string_view value) {
    const auto at = std::find(args.begin(), args.end(), value);
    return at == args.end() ? -1 : at - args.begin();
  }
};

TEST_F(LaunchFixture, ModernVersionDemo) {
  const auto v = version("version_1.21.1");
  const auto libs = libraries(v);
  test::write_file(context.home / "assets" / "log_configs" / "client-1.12.xml", "<Configuration/>");
  instance.extra_jvm_args = {"", "   ", " -Dspaced=1 ", "-Dx=y"};
  const auto command = build_launch_command(context, dir(), instance, v, libs, "C:\\java\\javaw.exe", 21,
                                            offline_session(), 4096, LaunchOptions{"", std::nullopt, std::nullopt});
  ASSERT_TRUE(command) << command.error().display();
  const auto& args = command->arguments;

  std::vector<std::string> head(args.begin(), args.begin() + 9);
  EXPECT_EQ(head, concat(concat({"-Xmx4096M", "-Xms2048M"}, kG1), {"-XX:+UseStringDeduplication"}));
  const auto natives = text(context.home / "instances" / "inst" / ".kavro" / "natives");
  EXPECT_EQ(args[9], "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
  EXPECT_EQ(args[10], "-Djava.library.path=" + natives);
  EXPECT_GE(index_of(args, "-Dminecraft.launcher.brand=ViderUzurav"), 0);
  EXPECT_GE(index_of(args, "-Dminecraft.launcher.version=1.0.0"), 0);
  EXPECT_EQ(index_of(args, "-XstartOnFirstThread"), -1);

  const auto cp = index_of(args, "-cp");
  ASSERT_GT(cp, 0);
  const std::string& classpath = args[cp + 1];
  EXPECT_TRUE(classpath.ends_with(";" + text(context.home / "versions" / "1.21.1" / "1.21.1.jar"))) << classpath;
  EXPECT_EQ(classpath.find('/'), std::string::npos);

  EXPECT_EQ(args[cp + 2],
            "-Dlog4j.configurationFile=" + text(context.home / "assets" / "log_configs" / "client-1.12.xml"));
  EXPECT_EQ(args[cp + 3], " -Dspaced=1 ");
  EXPECT_EQ(args[cp + 4], "-Dx=y");
  EXPECT_EQ(args[cp + 5], "net.minecraft.client.main.Main");

  const std::vector<std::string> game(args.begin() + cp + 6, args.end());
  EXPECT_THAT(game, ::testing::IsSupersetOf({std::string("--demo"), std::string("Player")}));
  EXPECT_EQ(game[index_of(game, "--clientId") + 1], "0");
  EXPECT_EQ(game[index_of(game, "--assetIndex") + 1], v.asset_index->id);
  EXPECT_EQ(game[index_of(game, "--gameDir") + 1], text(context.home / "instances" / "inst" / "minecraft"));
  EXPECT_EQ(index_of(game, "--width"), -1);
  EXPECT_EQ(index_of(game, "--quickPlaySingleplayer"), -1);

  EXPECT_EQ(command->program, fs::path("C:\\java\\javaw.exe"));
  EXPECT_EQ(command->working_folder, context.home / "instances" / "inst" / "minecraft");
  EXPECT_THAT(command->environment, ElementsAre(std::pair<std::string, std::string>{"KAVRO_INSTANCE", "inst"}));
}

TEST_F(LaunchFixture, MissingLogConfigLeavesLoggingOut) {
  const auto v = version("version_1.21.1");
  const auto command =
      build_launch_command(context, dir(), instance, v, libraries(v), "java", 21, offline_session(), 2048, {});
  ASSERT_TRUE(command);
  for (const auto& arg : command->arguments) EXPECT_FALSE(arg.starts_with("-Dlog4j.configurationFile")) << arg;
}

TEST_F(LaunchFixture, OlderVersionWithResolution) {
  const auto v = version("version_1.12.2");
  instance.resolution = Resolution{854, 480};
  const auto command =
      build_launch_command(context, dir(), instance, v, libraries(v), "java", 8, offline_session(), 2048, {});
  ASSERT_TRUE(command) << command.error().display();
  const auto& args = command->arguments;
  ASSERT_GT(args.size(), 12u);
  EXPECT_EQ(args[8], "-Djava.library.path=" + text(context.home / "instances" / "inst" / ".kavro" / "natives"));
  EXPECT_EQ(args[9], "-Dminecraft.launcher.brand=ViderUzurav");
  EXPECT_EQ(args[10], "-cp");
  EXPECT_TRUE(args[11].ends_with(text(context.home / "versions" / "1.12.2" / "1.12.2.jar")));
  EXPECT_EQ(args[12], "net.minecraft.client.main.Main");
  EXPECT_THAT(std::vector<std::string>(args.end() - 5, args.end()),
              ElementsAre("--demo", "--width", "854", "--height", "480"));
  EXPECT_EQ(args[index_of(args, "--versionType") + 1], "release");
  EXPECT_EQ(args[index_of(args, "--userType") + 1], "msa");
}

TEST_F(LaunchFixture, QuickPlayFlags) {
  auto read = decode_version_json(R"({"id":"q","mainClass":"Main","arguments":{"game":[
    {"rules":[{"action":"allow","features":{"is_quick_play_singleplayer":true}}],"value":["--w","${quickPlaySingleplayer}"]},
    {"rules":[{"action":"allow","features":{"is_quick_play_multiplayer":true}}],"value":"--s"},
    "${quickPlayMultiplayer}"],"jvm":[]}})");
  ASSERT_TRUE(read) << read.error().text();
  const VersionJson v = *read;
  GameSession session{"u", "Steve", "x", "tok", false};
  const auto both = build_launch_command(context, dir(), instance, v, {}, "java", 17, session, 2048,
                                         LaunchOptions{"cid", "My World", "mc.example:25565"});
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_THAT(std::vector<std::string>(both->arguments.end() - 3, both->arguments.end()),
              ElementsAre("--w", "My World", "mc.example:25565"));

  const auto server = build_launch_command(context, dir(), instance, v, {}, "java", 17, session, 2048,
                                           LaunchOptions{"cid", std::nullopt, "mc.example"});
  ASSERT_TRUE(server);
  EXPECT_THAT(std::vector<std::string>(server->arguments.end() - 2, server->arguments.end()),
              ElementsAre("--s", "mc.example"));
  // Empty jvm list: the four older arguments.
  EXPECT_EQ(server->arguments[8],
            "-Djava.library.path=" + text(context.home / "instances" / "inst" / ".kavro" / "natives"));
}

TEST_F(LaunchFixture, Failures) {
  VersionJson v;
  v.id = "f";
  v.minecraft_arguments = "--a ${nope} --b ${auth_player_name}";
  EXPECT_EQ(
      build_launch_command(context, dir(), instance, v, {}, "java", 17, offline_session(), 2048, {}).error().display(),
      "version has no main class");
  v.main_class = "Main";
  instance.extra_jvm_args = {"-Dk=${x\"\\}"};
  const auto unresolved =
      build_launch_command(context, dir(), instance, v, {}, "java", 17, offline_session(), 2048, {});
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().kind, ErrorKind::invalid);
  EXPECT_EQ(unresolved.error().display(), R"(unresolved launch placeholders: ["-Dk=${x\"\\}", "${nope}"])");
}

TEST_F(LaunchFixture, ClasspathOnceEachThenBaseJar) {
  VersionJson profile;
  profile.id = "fabric-loader-1-1.21.4";
  profile.inherits_from = "1.21.4";
  const std::vector<ResolvedLibrary> libs = {
      {std::nullopt, "a", "/l/a.jar", false},
      {std::nullopt, "n", "/l/n.jar", true},
      {std::nullopt, "b", "/l/b.jar", false},
      {std::nullopt, "a2", "/l/a.jar", false},
  };
  EXPECT_THAT(classpath_entries("/h", profile, libs),
              ElementsAre(fs::path("/l/a.jar"), fs::path("/l/b.jar"), fs::path("/h/versions/1.21.4/1.21.4.jar")));
}

}  // namespace
}  // namespace kavro
