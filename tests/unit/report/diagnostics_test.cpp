// The diagnostics text: header, crash and command sections, the content section, quoting and masking.
#include "core/report/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/redact.hpp"
#include "core/launch/command_line.hpp"
#include "core/launch/memory.hpp"
#include "support/redact_home.hpp"

namespace kavro {
namespace {

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::string("/home/player")); }
  void TearDown() override { reset_redact_home_for_testing(); }

  static Instance instance() {
    Instance value = default_instance();
    value.name = "My Pack";
    value.minecraft = "1.21.1";
    value.loader = Loader::fabric;
    value.loader_version = "0.16.10";
    value.memory_mb = 4096;
    value.gc = Gc::zgc_generational;
    return value;
  }
  const SystemInfo machine{"Linux Debian GNU/Linux 12 (bookworm)", 15890, 9000, 8};
};

TEST_F(Diagnostics, HeaderOnly) {
  EXPECT_EQ(diagnostics_report(machine, instance(), std::nullopt, nullptr),
            "Kavro Client 1.0.0\nOS: Linux Debian GNU/Linux 12 (bookworm)\nRAM: 15890 MB\nCPU threads: 8\n"
            "Instance: My Pack (1.21.1 Fabric 0.16.10)\nMemory: Some(4096) MB, GC: ZgcGenerational\n");

  Instance vanilla = instance();
  vanilla.loader = Loader::vanilla;
  vanilla.loader_version.reset();
  vanilla.memory_mb.reset();
  vanilla.gc = Gc::g1;
  const std::string text = diagnostics_report(machine, vanilla, std::nullopt, nullptr);
  EXPECT_NE(text.find("Instance: My Pack (1.21.1 Vanilla )\nMemory: None MB, GC: G1\n"), std::string::npos);
}

TEST_F(Diagnostics, CrashAndCommandSections) {
  CrashReport crash;
  crash.exit_code = 1;
  crash.summary = "Ticking entity";
  crash.suspects = {"Alpha (alpha)", "Beta (beta)"};
  crash.log_tail = {"first line", "second line"};
  register_secret("diag-access-token-abcdef", "mc_token");
  const std::string bridge_key(64, 'c');
  register_secret(bridge_key, "bridge_key");
  LaunchCommand command;
  command.program = "/home/player/My Java/bin/java";
  command.arguments = {"-Xmx4096m",     "-Dkavro.accounts.key=" + bridge_key, "--username", "Steve",
                       "--accessToken", "diag-access-token-abcdef",           "--gameDir",  "/games/with space",
                       "tab\there"};

  const std::string text = diagnostics_report(machine, instance(), crash, &command);
  const std::size_t crash_at = text.find("\nExit code: Some(1)\nSummary: Ticking entity\n");
  ASSERT_NE(crash_at, std::string::npos);
  EXPECT_EQ(text.substr(crash_at),
            "\nExit code: Some(1)\nSummary: Ticking entity\nSuspected mods: Alpha (alpha), Beta (beta)\n"
            "\nLast log lines:\nfirst line\nsecond line\n"
            "\nCommand: \"~/My Java/bin/java\" -Xmx4096m -Dkavro.accounts.key=<bridge_key> --username Steve "
            "--accessToken <token> --gameDir "
            "\"/games/with space\" tab\there\n");

  crash.exit_code.reset();
  crash.suspects.clear();
  crash.log_tail.clear();
  const std::string bare = diagnostics_report(machine, instance(), crash, nullptr);
  EXPECT_TRUE(bare.ends_with("\nExit code: None\nSummary: Ticking entity\n\nLast log lines:\n")) << bare;
}

TEST_F(Diagnostics, QuotingMasksTheTokenPattern) {
  const std::vector<std::string> args = {"--accessToken", "not-registered-token", "x"};
  EXPECT_EQ(quote_command_line("/usr/bin/java", args), "/usr/bin/java --accessToken <token> x");
}

TEST_F(Diagnostics, ContentSection) {
  const std::vector<ContentLine> items = {
      {true, "Sodium", "0.5.8", "modrinth", false},
      {false, "Iris", "1.7.0", "curseforge", true},
  };
  const std::vector<std::string> issues = {R"({"type":"needs_review","item":"Iris"})"};
  EXPECT_EQ(content_section(items, issues),
            "\nContent:\n  [x] Sodium 0.5.8 (modrinth)\n  [ ] Iris 1.7.0 (curseforge) pinned\n"
            "Issue: {\"type\":\"needs_review\",\"item\":\"Iris\"}\n");
  EXPECT_EQ(content_section({}, {}), "\nContent:\n");
}

}  // namespace
}  // namespace kavro
