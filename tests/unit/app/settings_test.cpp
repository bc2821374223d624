#include "core/app/settings.hpp"

#include <gtest/gtest.h>

#include "core/app/backups.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

const std::string kDefaultFile =
    "{\n"
    "  \"msa_client_id\": \"\",\n"
    "  \"java_path\": null,\n"
    "  \"close_on_launch\": false,\n"
    "  \"minimize_on_launch\": true,\n"
    "  \"download_concurrency\": 8,\n"
    "  \"selected_instance\": null,\n"
    "  \"refresh_rate_override\": null,\n"
    "  \"show_snapshots\": false,\n"
    "  \"reduce_motion\": false,\n"
    "  \"curseforge_enabled\": true,\n"
    "  \"accepted_terms\": null,\n"
    "  \"update_url\": \"\",\n"
    "  \"auto_update_check\": true\n"
    "}";

class SettingsLoad : public ::testing::Test {
 protected:
  Result<Settings> load(const EnvLookup& env = fixed_env({})) { return load_settings(home.path(), env, clock); }
  fs::path settings_path() const { return home / "settings.json"; }
  std::string quarantine_name() const { return "settings.json.broken-" + local_time_stamp(clock.wall_now()); }

  test::ScratchDir home;
  ManualClock clock;
};

Settings expected_defaults() {
  Settings s = default_settings();
  s.msa_client_id = std::string(builtin_msa_client_id());
  return s;
}

TEST_F(SettingsLoad, MissingFileGivesDefaultsAndWritesNothing) {
  auto s = load();
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, expected_defaults());
  EXPECT_FALSE(fs::exists(settings_path()));
  auto with_env = load(fixed_env({{"KAVRO_MSA_CLIENT_ID", "from-env"}}));
  ASSERT_TRUE(with_env);
  if (builtin_msa_client_id().empty()) {
    EXPECT_EQ(with_env->msa_client_id, "from-env");
  }
}

TEST_F(SettingsLoad, ValuesAreReadAndCompleted) {
  struct Case {
    std::string content;
    Settings expected;
  };
  Settings defaults = expected_defaults();
  Settings zero = defaults;
  zero.download_concurrency = 1;
  Settings many = defaults;
  many.download_concurrency = 16;
  Settings sixteen = defaults;
  sixteen.download_concurrency = 16;
  Settings full = defaults;
  full.msa_client_id = "id";
  full.java_path = "/usr/bin/java";
  full.close_on_launch = true;
  full.refresh_rate_override = 4294967295u;
  full.selected_instance = "abc";
  full.update_url = "https://x";
  const Case cases[] = {
      {"{}", defaults},
      {"  {}\n\n", defaults},
      {R"({"download_concurrency": 0})", zero},
      {R"({"download_concurrency": 100})", many},
      {R"({"download_concurrency": 16})", sixteen},
      {R"({"java_path": null, "unknown": {"deep": [1, null]}})", defaults},
      {R"({"msa_client_id":"id","java_path":"/usr/bin/java","close_on_launch":true,
          "refresh_rate_override":4294967295,"selected_instance":"abc","update_url":"https://x"})",
       full},
      // Records are also accepted as an array of the values in key order.
      {R"(["id", "/usr/bin/java", true])",
       [&] {
         Settings s = defaults;
         s.msa_client_id = "id";
         s.java_path = "/usr/bin/java";
         s.close_on_launch = true;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    test::write_file(settings_path(), c.content);
    auto s = load();
    ASSERT_TRUE(s) << c.content;
    EXPECT_EQ(*s, c.expected) << c.content;
    // Completion happens in memory only.
    EXPECT_EQ(test::read_file(settings_path()), c.content);
  }
}

TEST(SettingsParse, StrictTypesAndDuplicateKeys) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {R"({"download_concurrency": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
      {R"({"download_concurrency": 8.5})", "invalid type: floating point `8.5`, expected u64 at line 1 column 28"},
      {R"({"download_concurrency": 8.0})", "invalid type: floating point `8.0`, expected u64 at line 1 column 28"},
      {R"({"download_concurrency": "8"})", "invalid type: string \"8\", expected u64 at line 1 column 28"},
      {R"({"close_on_launch": null})", "invalid type: null, expected a boolean at line 1 column 24"},
      {R"({"update_url": null})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"refresh_rate_override": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
      {R"({"show_snapshots": false, "show_snapshots": false})", "duplicate field `show_snapshots` at line 1 column 42"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto s = parse_settings(c.content);
    ASSERT_FALSE(s) << c.content;
    EXPECT_EQ(s.error().text(), c.error);
  }
}

TEST_F(SettingsLoad, UnparsableFileWithoutBackupsIsSetAsideForDefaults) {
  for (std::string content : {R"({"download_concurrency": -1})", R"({"close_on_launch": null})",
                              R"({"reduce_motion": true, "reduce_motion": true})", "\xEF\xBB\xBF{}"}) {
    test::write_file(settings_path(), content);
    auto s = load();
    ASSERT_TRUE(s) << content;
    EXPECT_EQ(*s, expected_defaults());
    EXPECT_FALSE(fs::exists(settings_path()));
    EXPECT_EQ(test::read_file(home / quarantine_name()), content);
  }
}

TEST_F(SettingsLoad, RecoveryRestoresTheNewestBackupThatParsesByteForByte) {
  const std::string good = "{\n  \"close_on_launch\": true,\n  \"extra\": 1\n}\n";
  fs::create_directories(home / "backups" / "20240103-000000-1.0.0");  // newest: no copy
  test::write_file(home / "backups" / "20240102-000000-0.9" / "settings.json", "{broken");
  test::write_file(home / "backups" / "20240101-000000-older" / "settings.json", good);
  test::write_file(home / "backups" / "20231231-000000-older" / "settings.json", "{\"reduce_motion\": true}");
  test::write_file(home / "backups" / "zz-a-file", "{}");  // files in backups are not backups
  test::write_file(settings_path(), "\xEF\xBB\xBF{\"close_on_launch\": false}");

  auto s = load();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->close_on_launch);
  EXPECT_FALSE(s->reduce_motion);
  EXPECT_EQ(test::read_file(settings_path()), good);
  EXPECT_EQ(test::read_file(home / quarantine_name()), "\xEF\xBB\xBF{\"close_on_launch\": false}");
}

TEST_F(SettingsLoad, AFolderInPlaceOfTheFileIsSetAsideLikeDamage) {
  fs::create_directories(settings_path());
  auto s = load();
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_FALSE(fs::exists(settings_path()));
  std::size_t set_aside = 0;
  for (const auto& entry : fs::directory_iterator(settings_path().parent_path()))
    set_aside += entry.path().filename().native().starts_with("settings.json.broken-");
  EXPECT_EQ(set_aside, 1u);
}

TEST_F(SettingsLoad, ClientIdCompletion) {
  const std::string builtin(builtin_msa_client_id());
  struct Case {
    std::string stored;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  };
  const Case cases[] = {
      {"", {}, builtin},
      {"", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, "env-id"},
      {" \\t\\u00a0", {{"KAVRO_MSA_CLIENT_ID", " env-id "}}, " env-id "},
      {"", {{"KAVRO_MSA_CLIENT_ID", ""}}, ""},
      {"", {{"KAVRO_MSA_CLIENT_ID", "bad\xff"}}, builtin},
      {"stored", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, "stored"},
      {" stored ", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, " stored "},
  };
  for (const auto& c : cases) {
    test::write_file(settings_path(), "{\"msa_client_id\": \"" + c.stored + "\"}");
    auto s = load(fixed_env(c.env));
    ASSERT_TRUE(s) << c.stored;
    EXPECT_EQ(s->msa_client_id, c.expected) << c.stored;
  }
}

TEST_F(SettingsLoad, SaveWritesAsGivenAndLoadsBack) {
  Settings s = default_settings();
  s.msa_client_id = "";
  ASSERT_TRUE(save_settings(home.path(), s));
  EXPECT_EQ(test::read_file(settings_path()), kDefaultFile);

  s.msa_client_id = "my-id";
  s.download_concurrency = 0;
  s.java_path = "C:\\java\\bin\\javaw.exe";
  s.accepted_terms = "2024-01";
  s.refresh_rate_override = 144;
  ASSERT_TRUE(save_settings(home.path(), s));
  EXPECT_NE(test::read_file(settings_path()).find("\"download_concurrency\": 0,"), std::string::npos);
  auto loaded = load();
  ASSERT_TRUE(loaded);
  Settings expected = s;
  expected.download_concurrency = 1;
  EXPECT_EQ(*loaded, expected);

  // An unknown key survives loading but not the next save.
  test::write_file(settings_path(), R"({"legacy": true, "reduce_motion": true})");
  auto with_unknown = load();
  ASSERT_TRUE(with_unknown);
  ASSERT_TRUE(save_settings(home.path(), *with_unknown));
  EXPECT_EQ(test::read_file(settings_path()).find("legacy"), std::string::npos);
}

TEST(SettingsPage, CompactFormInKeyOrder) {
  Settings s = default_settings();
  s.msa_client_id = "id";
  s.selected_instance = "my \"pack\"";
  EXPECT_EQ(serialize_settings(s),
            R"({"msa_client_id":"id","java_path":null,"close_on_launch":false,"minimize_on_launch":true,)"
            R"("download_concurrency":8,"selected_instance":"my \"pack\"","refresh_rate_override":null,)"
            R"("show_snapshots":false,"reduce_motion":false,"curseforge_enabled":true,"accepted_terms":null,)"
            R"("update_url":"","auto_update_check":true})");
  EXPECT_EQ(parse_settings(serialize_settings(s)), s);
}

constexpr char kGuid[] = "4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5f";

TEST(MsaClientId, OnlyBlankOrAGuidIsValid) {
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {" \t", true},
      {kGuid, true},
      {"4F2C8E1A-9B3D-4C5E-8F7A-0D1E2B3C4A5F", true},
      {std::string(" ") + kGuid + "\n", true},
      {"4f2c8e1a9b3d4c5e8f7a0d1e2b3c4a5f", false},      // no dashes
      {std::string("{") + kGuid + "}", false},          // braces
      {"4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5g", false},  // not hex
      {"4f2c8e1a-9b3d-4c5e-8f7a0-d1e2b3c4a5f", false},  // a dash out of place
      {std::string(kGuid) + "0", false},
      {std::string(kGuid).substr(1), false},
      {"kavro-tests-client", false},
      {std::string("4f2c8e1a-9b3d-4c5e-8f7a-0d1e2b3c4a5") + "\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_msa_client_id(c.id), c.valid) << c.id;
}

TEST(MsaClientId, ASaveRefusesOnlyAChangedIdThatIsNoGuid) {
  Settings settings = default_settings();
  settings.msa_client_id = "not-a-guid";
  // Unchanged: it came from the environment or the build, and stops no save of other settings.
  EXPECT_TRUE(check_msa_client_id(settings, "not-a-guid"));
  const auto refused = check_msa_client_id(settings, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
  EXPECT_EQ(refused.error().display(),
            "The application ID is a GUID like 00000000-0000-0000-0000-000000000000. Copy the Application (client) "
            "ID from the Overview page of your Azure app registration.");
  settings.msa_client_id = kGuid;
  EXPECT_TRUE(check_msa_client_id(settings, "not-a-guid"));
  settings.msa_client_id = "";
  EXPECT_TRUE(check_msa_client_id(settings, kGuid));
}

TEST(MsaClientId, TheFallbackIdIsStoredBlankSoItKeepsApplying) {
  const std::string builtin(builtin_msa_client_id());
  struct Case {
    std::string sent;
    std::vector<std::pair<std::string, std::string>> env;
    std::string stored;
  };
  const Case cases[] = {
      {"env-id", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, ""},
      {kGuid, {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, kGuid},
      {" env-id", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, " env-id"},
      {"  ", {{"KAVRO_MSA_CLIENT_ID", "env-id"}}, "  "},
      {kGuid, {}, builtin == kGuid ? "" : kGuid},
  };
  for (const auto& c : cases) {
    Settings settings = default_settings();
    settings.msa_client_id = c.sent;
    drop_fallback_client_id(settings, fixed_env(c.env));
    EXPECT_EQ(settings.msa_client_id, c.stored) << c.sent;
  }
}

}  // namespace
}  // namespace kavro
