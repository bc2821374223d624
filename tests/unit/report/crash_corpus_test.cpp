// Genuine crash reports and game logs that players posted, each with the mod that really caused the crash (or
// none), run through the analysis as a player meets it: after the fact (crash_analyze) and at the end of the run.
// The table states what the files show; the hit rate on the corpus is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/redact.hpp"
#include "core/instance/logs.hpp"
#include "core/report/crash.hpp"
#include "core/report/culprits.hpp"
#include "core/report/exit_analysis.hpp"
#include "core/report/run_record.hpp"
#include "support/instance_folder.hpp"
#include "support/mod_jars.hpp"
#include "support/redact_home.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

enum class Kind { crash_report, latest_log, jvm_log };

// A jar in the instance's mods folder: its file name, mod id and one class entry.
struct Jar {
  const char* file;
  const char* id;
  const char* class_entry;
};

struct Case {
  const char* file;  // under tests/fixtures
  Kind kind;
  bool crash;           // the files show a crash or a failed start
  const char* culprit;  // the mod to blame, "" when the files name none
  std::vector<Jar> mods = {};
  const char* hint = nullptr;  // a text one of the hints holds, where the cause is not a mod or is worth saying
};

const std::vector<Case>& corpus() {
  static const std::vector<Case> all = {
      // Fabric resolution failures
      {"crash/real/fabric_1.21.1_yacl_needs_newer_fabric_api.log", Kind::latest_log, true, "yet_another_config_lib_v3"},
      {"crash/real/fabric_1.21_fusion_needs_newer_loader.log", Kind::latest_log, true, "fusion"},
      {"crash/real/fabric_26.2_fabric_api_for_1.21.11.log", Kind::latest_log, true, "fabric-api"},
      {"crash/real/fabric_1.16.4_fabric_api_for_snapshot.log", Kind::latest_log, true, "fabric"},
      {"crash/real/fabric_1.17.1_fabric_api_for_1.18.log", Kind::latest_log, true, "fabric"},
      {"crash/real/fabric_1.16.5_server_fabric_api_for_1.17.log", Kind::latest_log, true, "fabric"},
      {"crash/real/fabric_1.21.1_jei_fabric_api_replace.log", Kind::latest_log, true, "fabric-api"},
      {"crash/real/fabric_1.19_forgeconfigapiport_missing_module.log", Kind::latest_log, true, "forgeconfigapiport"},
      {"crash/real/forge_1.20.1_forgified_fabric_api_replace.log", Kind::latest_log, true, "fabric_api"},
      {"game/latest_fabric_missing_dependency.log", Kind::latest_log, true, "pca"},
      {"game/latest_fabric_mod_conflict.log", Kind::latest_log, true, "phosphor"},
      {"game/latest_fabric_mod_resolution_short.log", Kind::latest_log, true, "test"},
      {"crash/real/fabric_1.20.4_copperhopper_fabric_api_missing.log",
       Kind::latest_log,
       true,
       "copperhopper",
       {},
       "Fabric found missing or incompatible mods."},
      {"crash/real/fabric_1.21.4_framework_needs_fabric_api.log", Kind::latest_log, true, "framework"},
      {"crash/real/fabric_1.21.10_jei_needs_newer_fabric_api.log", Kind::latest_log, true, "jei"},
      {"crash/real/fabric_1.20.1_ad_astra_fabric_api_missing.log", Kind::latest_log, true, "ad_astra"},
      {"crash/real/fabric_1.16_20w14infinite_fabric_api_replace.log", Kind::latest_log, true, "fabric"},
      {"crash/real/fabric_1.20.1_loader_too_old_for_mods.log", Kind::latest_log, true, "appli"},
      // Entrypoints
      {"crash/real/fabric_1.18.2_quilt_command_prelaunch.log", Kind::latest_log, true, "quilt_command"},
      {"crash/real/quilt_1.16_test_mod_prelaunch_dev.log", Kind::latest_log, true, "test"},
      // Quilt's own dependency wording: the mod whose dependency failed.
      {"crash/real/quilt_1.19_seasons_dependency_on_fabricloader.log",
       Kind::latest_log,
       true,
       "seasons",
       {},
       "Quilt found missing or incompatible mods."},
      {"crash/real/fabric_1.20.1_bclib_entrypoint.log", Kind::latest_log, true, "bclib"},
      {"crash/real/fabric_1.19.3_indium_entrypoint.log", Kind::latest_log, true, "indium"},
      {"crash/real/quilt_1.19.3_worldeditcui_entrypoint_crash.txt", Kind::crash_report, true, "worldeditcui"},
      {"crash/real/fabric_1.17.1_barrenisles_entrypoint_crash.txt", Kind::crash_report, true, "barrenisles"},
      {"game/crash_fabric_entrypoint_error.txt", Kind::crash_report, true, "test"},
      // Mixins
      {"crash/real/fabric_1.17_screenshotclipboard_mixin_crash.txt", Kind::crash_report, true, "screenshotclipboard"},
      {"crash/real/quilt_1.19_cloth_client_events_mixin_crash.txt", Kind::crash_report, true, "cloth-client-events-v0"},
      {"crash/real/quilt_1.19.2_carpet_tis_addition_injection_crash.txt", Kind::crash_report, true,
       "carpet-tis-addition"},
      {"game/latest_mixin_apply_failed_quilt.log", Kind::latest_log, true, "enhancedblockentities"},
      {"crash/real/neoforge_1.21_coeluriacore_mixin_prepare.log", Kind::latest_log, true, "coeluriacore"},
      // The loader's wording with the mod's name inside it, before anything else of the failure was written.
      {"crash/real/quilt_1.19_enhancedblockentities_mixin_apply_cut.log",
       Kind::latest_log,
       true,
       "enhancedblockentities",
       {},
       "A mod failed to patch the game"},
      {"crash/real/fabric_1.20.1_ctov_mixin_config_error.log",
       Kind::latest_log,
       true,
       "ctov",
       {},
       "A mod failed to patch the game"},
      // Forge and NeoForge mod loading
      {"crash/real/neoforge_1.21.1_barrel_roll_requires_fabric_api_crash.txt", Kind::crash_report, true,
       "do_a_barrel_roll"},
      {"crash/real/neoforge_1.21.1_biomeswevegone_needs_newer_neoforge_crash.txt", Kind::crash_report, true,
       "biomeswevegone"},
      {"crash/real/forge_1.19.2_ctm_done_event_crash.txt", Kind::crash_report, true, "ctm"},
      {"crash/real/forge_1.18.2_preciseblockplacing_config_crash.txt", Kind::crash_report, true, "preciseblockplacing"},
      {"game/crash_forge_night_config.txt", Kind::latest_log, true, "journeymap"},
      {"game/crash_mod_resolution.txt", Kind::crash_report, true, "iceandfire"},
      {"game/latest_forge_missing_mods.log", Kind::latest_log, true, "werewolves"},
      {"crash/real/neoforge_1.21_sliceanddice_missing_atmosphere.log", Kind::latest_log, true, "sliceanddice"},
      {"crash/real/neoforge_devlogin_requires_forge.log", Kind::latest_log, true, "devlogin"},
      // Forge 1.18 before its fuller wording names only the missing mods, not the mod that needs them.
      {"crash/real/forge_1.18.2_missing_mandatory_dependencies.log", Kind::latest_log, true, ""},
      // Forge mod loading failed, but the part shown names no mod: the mixins listed in the frames' transformer
      // notes are not to blame.
      {"crash/real/forge_1.20.1_mod_loading_failed_connector_frames.txt", Kind::crash_report, true, ""},
      {"crash/real/forge_1.20.1_mod_loading_failed_mixin_notes_in_frames.txt", Kind::latest_log, true, ""},
      // 1.12 and older
      {"crash/real/forge_1.12.2_scalingguis_caught_exception_crash.txt", Kind::crash_report, true, "scalingguis"},
      {"crash/real/forge_1.12.2_buildcraft_silicon_caught_exception.log", Kind::latest_log, true, "buildcraftsilicon"},
      {"crash/real/forge_1.7.10_server_techguns_errored_state.log", Kind::latest_log, true, "Techguns"},
      {"crash/real/forge_1.12.2_thaumcraft_ticking_crash.txt",
       Kind::crash_report,
       true,
       "thaumcraft",
       {{"Thaumcraft-1.12.2-6.1.BETA12.jar", "thaumcraft", "thaumcraft/common/tiles/TileThaumcraftInventory.class"},
        {"Baubles-1.12-1.5.2.jar", "baubles", "baubles/common/Baubles.class"}}},
      {"crash/real/forge_1.10.2_chisel_generation_crash.txt",
       Kind::crash_report,
       true,
       "chisel",
       {{"Chisel-MC1.9.4-0.0.6.33.jar", "chisel", "team/chisel/common/util/GenerationHandler.class"}}},
      {"game/crash-2018-01-28_10.33.54-client.txt", Kind::crash_report, true, ""},
      // A crash whose frames run through another launcher's entry point: no mod to blame.
      {"crash/real/quilt_1.20.4_debug_crash_launcher_frames_crash.txt", Kind::crash_report, true, ""},
      // Stack frames of an installed mod
      {"game/crash_2024_sodium_rtss.txt",
       Kind::crash_report,
       true,
       "sodium",
       {{"sodium-fabric-0.5.5+mc1.20.4.jar", "sodium", "me/jellysquid/mods/sodium/client/SodiumClientMod.class"}}},
      // The Java VM could not start: no mod to blame
      {"crash/real/jvm_insufficient_memory_2020.log", Kind::latest_log, true, ""},
      {"crash/real/jvm_insufficient_memory_2026.log", Kind::latest_log, true, ""},
      {"crash/real/jvm_heap_not_reserved.log", Kind::latest_log, true, ""},
      {"crash/real/jvm_unrecognized_vm_option_cms.log", Kind::latest_log, true, ""},
      {"crash/real/jvm_unrecognized_option_start_on_first_thread.log", Kind::latest_log, true, ""},
      // Duplicate mods: the mod and both files
      {"crash/real/forge_1.12.2_duplicate_mod_durabilityviewer.log",
       Kind::latest_log,
       true,
       "durabilityviewer",
       {},
       "Installed twice, as DurabilityViewer-1.12-forge14.21.1.2387-1.6.jar and 4659524562224055466@3@38.jar; remove "
       "one of them"},
      {"crash/real/forge_1.20.1_duplicate_mods_jei.log",
       Kind::latest_log,
       true,
       "jei",
       {},
       "Installed twice, as REIPluginCompatibilities-forge-12.0.93.jar and jei-1.20.1-forge-15.2.0.27.jar"},
      {"crash/real/forge_1.20.1_duplicate_mods_xenon_embeddium.log",
       Kind::latest_log,
       true,
       "rubidium",
       {},
       "Installed twice, as xenon-1.20.1-0.3.1.jar and embeddium-0.3.30+mc1.20.1.jar"},
      {"crash/real/fabric_1.16_itemflexer_duplicate_versions.log",
       Kind::latest_log,
       true,
       "itemflexer",
       {},
       "Installed twice, as itemflexer-1.0.2.jar and itemflexer-1.1.0.jar"},
      {"crash/real/fabric_1.14_duplicate_mod_id_dev_jars.log",
       Kind::latest_log,
       true,
       "fabric-example-mod-kotlin",
       {},
       "Installed twice, as kotlin-example-1.0.0.jar and kotlin-example-1.0.1.jar"},
      // Forge names a jar built for another Forge
      {"crash/real/forge_1.19.2_curtain_language_provider_crash.txt",
       Kind::crash_report,
       true,
       "curtain",
       {},
       "Needs language provider javafml:47"},
      {"crash/real/forge_1.18_voicechat_language_provider_crash.txt",
       Kind::crash_report,
       true,
       "voicechat",
       {},
       "Needs language provider javafml:39"},
      {"crash/real/forge_1.20.1_retromod_language_provider.log", Kind::latest_log, true, "retromod"},
      // Forge event dispatch
      {"crash/real/forge_1.18.1_oculus_event_dispatch.log", Kind::latest_log, true, "oculus"},
      {"crash/real/forge_1.15.1_cfm_event_dispatch.log", Kind::latest_log, true, "cfm"},
      {"crash/real/forge_1.14.4_obfuscate_event_dispatch.log", Kind::latest_log, true, "obfuscate"},
      // Java module conflicts: both mods
      {"crash/real/forge_1.19.2_toml4j_theimpossiblelibrary_module_export.log",
       Kind::latest_log,
       true,
       "toml4j",
       {},
       "Shares the Java package com.moandjiezana.toml with theimpossiblelibrary"},
      {"crash/real/forge_1.17.1_journeymap_api_module_split_package.log",
       Kind::latest_log,
       true,
       "examplemodjm",
       {},
       "Shares the Java package journeymap.client.api.model with journeymap"},
      {"crash/real/forge_1.20.1_distanthorizons_sqlite_module.log", Kind::latest_log, true, "distanthorizons"},
      {"crash/real/forge_1.20.1_dedicatedmcupnp_jackson_module.log", Kind::latest_log, true, "dedicatedmcupnp"},
      {"crash/real/forge_arclight_createtrackmap_jansi_module.log", Kind::latest_log, true, "createtrackmap"},
      // Java too old or too new
      {"crash/real/forge_1.7.10_slashblade_java7_crash.txt",
       Kind::crash_report,
       true,
       "flammpfeil.slashblade",
       {},
       "needs Java 8 or newer, but this instance ran Java 7."},
      {"crash/real/fabric_1.17_minecraft_needs_java16.log",
       Kind::latest_log,
       true,
       "",
       {},
       "needs Java 16 or newer, but this instance ran Java 8."},
      {"crash/real/forge_1.16.2_java17_too_new.log",
       Kind::latest_log,
       true,
       "",
       {},
       "needs an older Java, such as Java 8, but this instance ran Java 17."},
      // Graphics drivers
      {"crash/real/forge_1.7.10_pixel_format_not_accelerated_crash.txt",
       Kind::crash_report,
       true,
       "",
       {},
       "The graphics driver does not support OpenGL."},
      {"crash/real/vanilla_1.8_jvm_fatal_error_intel_driver.log",
       Kind::latest_log,
       true,
       "",
       {},
       "The graphics driver crashed the game."},
      // A mod's own code, a ticking block entity, a mod the loader marks as failed
      {"crash/real/forge_1.16.5_tconstruct_block_colors_crash.txt", Kind::crash_report, true, "tconstruct"},
      {"crash/real/forge_1.7.10_twilightforest_tree_generation_crash.txt",
       Kind::crash_report,
       true,
       "TwilightForest",
       {{"[暮色]twilightforest-1.7.10-2.3.7.jar", "TwilightForest", "twilightforest/world/TFTreeGenerator.class"}}},
      {"crash/real/forge_1.7.10_ic2_ticking_block_entity_crash.txt",
       Kind::crash_report,
       true,
       "IC2",
       {{"工业2.jar", "IC2", "ic2/core/util/StackUtil.class"}}},
      // A ticking player in Icy Cream's code; a frame further down carries the transformer tag of Nickname's
      // coremod ("xf:fml:nickname:..."), and Nickname is in the coremod table: a tag only says who patched the class.
      {"crash/real/forge_1.15.2_icycream_ticking_player_nickname_transformer_tag_crash.txt",
       Kind::crash_report,
       true,
       "icycream",
       {{"icycream-1.0.jar", "icycream", "icycream/common/item/ItemIceCream.class"},
        {"Nickname-Forge-1.15-0.2.5.jar", "nickname", "nickname/Nickname.class"}}},
      // A mod's class missing while Forge constructs it (Decocraft, id props, without the CraftStudio API it needs);
      // the log also says Forge loaded BetterFps's tweaker and shows BetterFps patching the game: neither blames it.
      {"crash/real/forge_1.12.2_server_decocraft_missing_craftstudio_betterfps_tweaker.log",
       Kind::latest_log,
       true,
       "props",
       {{"BetterFps-1.4.8.jar", "betterfps", "guichaguri/betterfps/BetterFps.class"},
        {"Decocraft-2.6.3_1.12.2.jar", "props", "com/mia/props/Props.class"}}},
      {"crash/real/forge_1.12.2_xaerobetterpvp_caught_exception_crash.txt", Kind::crash_report, true, "xaerobetterpvp"},
      {"crash/real/forge_1.12.2_invsort_caught_exception_crash.txt", Kind::crash_report, true, "invsort"},
      {"crash/real/forge_1.12.2_superores_caught_exception_crash.txt", Kind::crash_report, true, "superores"},
      {"crash/real/forge_1.12.2_kathairis_caught_exception_crash.txt", Kind::crash_report, true, "kathairis"},
      {"crash/real/forge_1.7.10_customnpcs_ticking_entity_crash.txt", Kind::crash_report, true, "customnpcs"},
      {"crash/real/forge_1.8.9_bettersprinting_ticking_player_crash.txt",
       Kind::crash_report,
       true,
       "bettersprinting",
       {{"BetterSprinting_MC-1.8.9_v2.0.0.jar", "bettersprinting",
         "chylex/bettersprinting/client/player/impl/LivingUpdate.class"}}},
      {"crash/real/forge_1.8.9_orangesimplemod_java7_crash.txt",
       Kind::crash_report,
       true,
       "orangesimplemod",
       {},
       "needs Java 8 or newer, but this instance ran Java 7."},
      {"crash/real/forge_1.7.10_abyssalcraft_ticking_block_entity_crash.txt",
       Kind::crash_report,
       true,
       "abyssalcraft",
       {{"AbyssalCraft-1.7.10-1.9.0.jar", "abyssalcraft",
         "com/shinoow/abyssalcraft/common/blocks/tile/TileStatueDirectional.class"}}},
      {"crash/real/forge_1.12.2_minestrapp_crusher_ticking_crash.txt",
       Kind::crash_report,
       true,
       "minestrapp",
       {{"Minestrapp-1.12.2-3.0.jar", "minestrapp", "minestrapp/block/tileentity/TileEntityCrusher.class"}}},
      {"crash/real/forge_1.12.2_fairylights_ticking_block_entity_crash.txt",
       Kind::crash_report,
       true,
       "fairylights",
       {{"fairylights-2.2.0-1.12.2.jar", "fairylights",
         "com/pau101/fairylights/server/fastener/connection/type/Connection.class"}}},
      // Servers that stop at start
      {"crash/real/neoforge_1.21.1_pcf_server_failed_to_start.log", Kind::latest_log, true, "pcf"},
      {"crash/real/neoforge_1.21.1_server_mods_need_newer_neoforge.log", Kind::latest_log, true, "placebo"},
      // Memory
      {"crash/real/optifine_1.16.4_page_file_too_small.log",
       Kind::latest_log,
       true,
       "",
       {},
       "Java could not get the memory this instance asks for."},
      {"crash/real/forge_1.12.2_java_heap_space_crash.txt",
       Kind::crash_report,
       true,
       "",
       {},
       "Java ran out of memory."},
      // The JVM's own crash log: memory, not the driver
      {"crash/real/jvm_hs_err_pid13468_insufficient_memory.log",
       Kind::jvm_log,
       true,
       "",
       {},
       "Java could not get the memory this instance asks for."},
      // Forge 1.14 to 1.16: a mod failed in a loading phase; the log ends without "Stopping!".
      {"crash/real/forge_1.15.2_biomesoplenty_lifecycle_event_failed.log", Kind::latest_log, true, ""},
      {"crash/real/forge_1.14.4_mysticalworld_lifecycle_event_failed.log", Kind::latest_log, true, ""},
      // The graphics driver ran out of memory, and the log just ends.
      {"crash/real/liquidbounce_1.21_nvidia_gl_out_of_memory_log_ends.log",
       Kind::latest_log,
       true,
       "",
       {},
       "The graphics card ran out of memory."},
      // JVM crashes that are not the graphics driver's: the sound library, the JVM's own compiler.
      {"crash/real/jvm_hs_err_openal64_equivalentexchange.log",
       Kind::jvm_log,
       true,
       "",
       {},
       "The sound library (OpenAL) crashed the game."},
      {"crash/real/jvm_hs_err_openal32_biomesoplenty.log",
       Kind::jvm_log,
       true,
       "",
       {},
       "The sound library (OpenAL) crashed the game."},
      {"crash/real/jvm_hs_err_c2_compiler_thread.log",
       Kind::jvm_log,
       true,
       "",
       {},
       "The Java VM's own compiler crashed"},
      {"crash/real/jvm_hs_err_c2_compiler_thread_corretto.log",
       Kind::jvm_log,
       true,
       "",
       {},
       "The Java VM's own compiler crashed"},
      // A crash report saved in GBK, as a Chinese Windows writes it: its description, frames and mod ids still read.
      {"crash/real/forge_1.7.10_customnpcs_ticking_entity_crash_gbk.txt", Kind::crash_report, true, "customnpcs"},
      // Runs that did not crash
      {"crash/real/server_1.15.2_clean_stop.log", Kind::latest_log, false, ""},
      {"crash/real/server_1.16.3_plugin_error_keeps_running.log", Kind::latest_log, false, ""},
      // Clients the player quit, with what the game and its mods logged up to "Stopping!"
      {"crash/real/forge_1.20.1_dev_client_normal_quit.log", Kind::latest_log, false, ""},
      {"crash/real/forge_1.20.1_dev_client_normal_quit_2.log", Kind::latest_log, false, ""},
      {"crash/real/fabric_1.16.5_dev_client_normal_quit.log", Kind::latest_log, false, ""},
      {"crash/real/optifine_1.14.4_player_quit_warnings.log", Kind::latest_log, false, ""},
      {"crash/real/forge_1.8.9_client_quit_twitch_error.log", Kind::latest_log, false, ""},
      // A server's log that began at midnight in the running game, so it holds no start, and ends at its stop.
      {"crash/real/forge_1.12.2_server_log_begins_at_midnight_stops.log", Kind::latest_log, false, ""},
      // Old Forge printing a whole crash report as information ("Loading screen debug info"), an ERROR with a stack
      // trace through another launcher's jar, and a version check's stack trace on STDERR: a run that goes on.
      {"crash/real/forge_1.7.10_splash_printout_error_noise_runs_on.log", Kind::latest_log, false, ""},
      // Mods that log failure words as information or a warning after "Stopping!": still a quit.
      {"crash/made/forge_1.20.1_quit_with_warnings_after_stopping.log", Kind::latest_log, false, ""},
      // Failed starts behind an error screen the player closed: the log goes on to "Stopping!".
      {"crash/made/neoforge_1.21.1_missing_dependency_then_stopping.log", Kind::latest_log, true,
       "villagerguardgunners"},
      {"crash/made/fabric_1.20.1_mixin_apply_failed_then_stopping.log",
       Kind::latest_log,
       true,
       "alpha",
       {},
       "A mod failed to patch the game"},
  };
  return all;
}

std::string fixture(const char* name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / name); }

std::string top_culprit(const std::optional<CrashReport>& report) {
  return report && !report->culprits.empty() ? report->culprits.front().mod_id : std::string();
}

struct Instance {
  test::ScratchDir home;
  InstanceDir dir = test::instance_folder(home.path());
  test::FakeContent content;

  explicit Instance(const Case& c) {
    fs::create_directories(dir.game());
    for (const Jar& jar : c.mods)
      content.add_jar(dir, test::ModJar{jar.file, JarMods{jar.id, {jar.id}, std::nullopt}, {jar.class_entry}});
    const fs::path target = c.kind == Kind::crash_report ? dir.game() / "crash-reports" / "crash-client.txt"
                            : c.kind == Kind::jvm_log    ? dir.game() / "hs_err_pid1.log"
                                                         : dir.game() / "logs" / "latest.log";
    const std::string text = fixture(c.file);
    test::write_file(target, text);
    if (c.kind == Kind::latest_log)
      for (std::string_view line : split_lines(text)) output.emplace_back(line);
  }

  std::vector<std::string> output;  // the run's output: the lines of the log, when the file is the game's log
};

class CrashCorpus : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }
  const ManualClock clock;
};

bool holds_hint(const std::optional<CrashReport>& report, const char* hint) {
  if (!hint) return true;
  return report && std::any_of(report->hints.begin(), report->hints.end(),
                               [&](const std::string& text) { return text.find(hint) != std::string::npos; });
}

// Each file goes through the analyses a player meets: the exit watcher's when the game ends, which writes the run's
// record; "Check last crash" later, which judges that record again; and a look at the files alone, for a run the
// launcher did not see end. The run ends as such a run does: with code 0 beside a crash-report file or JVM crash
// log, which then alone must tell of the crash, and after a log that tells of a failed start, with the code 1 of a
// game that gave up; a run that did not crash ends with 0. The record's answer is the exit's, word for word; the
// files alone decide alike and tell the same story.
TEST_F(CrashCorpus, BothAnalysesFindTheCauseOfRealCrashesAndAgree) {
  std::size_t hits = 0;
  for (const Case& c : corpus()) {
    SCOPED_TRACE(c.file);
    Instance instance(c);
    const std::vector<std::string>& output = instance.output;
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
    const std::int32_t code = c.kind == Kind::latest_log && c.crash ? 1 : 0;
    RunRecord record = run_record_of(code, start, std::chrono::system_clock::now(), output);
    const auto at_exit = finish_run(instance.dir, record, instance.content.readers());
    EXPECT_EQ(analyze_crash(instance.dir, instance.content.readers(), clock), at_exit);
    fs::remove(run_record_path(instance.dir));
    const auto later = analyze_crash(instance.dir, instance.content.readers(), clock);
    EXPECT_EQ(later.has_value(), c.crash);
    EXPECT_EQ(at_exit.has_value(), later.has_value());
    if (at_exit && later) {
      // Only a summary made of the exit code differs: the files alone know none.
      if (!at_exit->summary.starts_with("Minecraft exited with code")) {
        EXPECT_EQ(at_exit->summary, later->summary);
      }
      EXPECT_FALSE(later->summary.starts_with("Minecraft exited with code"));
      EXPECT_EQ(later->exit_code, std::nullopt);
      EXPECT_EQ(at_exit->culprits, later->culprits);
      EXPECT_EQ(at_exit->hints, later->hints);
    }
    EXPECT_EQ(top_culprit(later), c.culprit);
    EXPECT_TRUE(holds_hint(later, c.hint)) << "no hint holds: " << c.hint;
    if (later.has_value() == c.crash && top_culprit(later) == c.culprit && holds_hint(later, c.hint)) ++hits;
  }
  std::cout << "crash corpus: " << hits << " of " << corpus().size() << " files analysed as their players found\n";
}

// A mod a file names only as the source of a tweaker Forge loaded, in its logger tag, or in a frame's transformer tag
// patched the game; that blames it for nothing, at the end of the run or at a later look.
TEST_F(CrashCorpus, AModNamedOnlyByATweakerOrATransformerTagIsNoCulprit) {
  const std::pair<const char*, const char*> innocents[] = {
      {"crash/real/forge_1.12.2_server_decocraft_missing_craftstudio_betterfps_tweaker.log", "betterfps"},
      {"crash/real/forge_1.15.2_icycream_ticking_player_nickname_transformer_tag_crash.txt", "nickname"},
  };
  for (const auto& [file, innocent] : innocents) {
    SCOPED_TRACE(file);
    const auto found =
        std::find_if(corpus().begin(), corpus().end(), [&](const Case& c) { return std::string_view(c.file) == file; });
    ASSERT_NE(found, corpus().end());
    Instance instance(*found);
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
    const auto at_exit = analyze_run(instance.dir, 1, start, instance.output, instance.content.readers(), clock);
    const auto later = analyze_crash(instance.dir, instance.content.readers(), clock);
    for (const auto& report : {at_exit, later}) {
      ASSERT_TRUE(report);
      EXPECT_FALSE(report->culprits.empty());
      for (const Culprit& culprit : report->culprits) EXPECT_NE(culprit.mod_id, innocent);
    }
  }
}

// Whatever the exit code was, a run's end and a later look at the same files give the same verdict, unless the code
// itself told of a crash: for a game that ended with code 0, or whose code could not be read, both decide from the
// files alone.
TEST_F(CrashCorpus, BothAnalysesGiveTheSameVerdictOnEveryFile) {
  for (const Case& c : corpus()) {
    SCOPED_TRACE(c.file);
    Instance instance(c);
    const std::vector<std::string>& output = instance.output;
    const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
    const bool later = analyze_crash(instance.dir, instance.content.readers(), clock).has_value();
    EXPECT_EQ(later, c.crash);
    for (const std::optional<std::int32_t> code : {std::optional<std::int32_t>(0), std::optional<std::int32_t>()})
      EXPECT_EQ(analyze_run(instance.dir, code, start, output, instance.content.readers(), clock).has_value(), later)
          << "exit code " << (code ? std::to_string(*code) : "none");
  }
}

// A Java VM that cannot get its memory prints only to its own output, before any log exists.
TEST_F(CrashCorpus, AVmWithoutMemoryGetsTheMemoryAdvice) {
  const std::string advice =
      "Java could not get the memory this instance asks for. Lower the memory allocation in Instances → Settings or "
      "close other programs.";
  for (const char* file : {"crash/real/jvm_insufficient_memory_2020.log", "crash/real/jvm_insufficient_memory_2026.log",
                           "crash/real/jvm_heap_not_reserved.log"}) {
    SCOPED_TRACE(file);
    test::ScratchDir home;
    const InstanceDir dir = test::instance_folder(home.path());
    std::vector<std::string> output;
    const std::string text = fixture(file);
    for (std::string_view line : split_lines(text)) output.emplace_back(line);
    const auto report =
        analyze_run(dir, 1, std::chrono::system_clock::now(), output, test::FakeContent().readers(), clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hints, std::vector<std::string>{advice});
    EXPECT_TRUE(report->culprits.empty());
  }
}

// A JVM crash (here in the graphics driver) writes no crash report, and the game's log stops without a word of it:
// only the hs_err_pid log in the game folder tells of it, and only while no later run has logged.
TEST_F(CrashCorpus, AJvmCrashLogNewerThanTheGameLogIsFoundLater) {
  const std::string advice = "The graphics driver crashed the game. Update your GPU driver.";
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const fs::path log = dir.game() / "logs" / "latest.log";
  const fs::path jvm_log = dir.game() / "hs_err_pid2888.log";
  const auto written = [](const fs::path& file, int minutes_ago) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
  };
  test::write_file(log,
                   "[12:51:18] [main/INFO]: Loading ImmediateWindowProvider fmlearlywindow\n"
                   "[12:51:18] [main/INFO]: Trying GL version 4.6\n");
  test::write_file(jvm_log, fixture("crash/real/jvm_hs_err_pid2888_atio6axx.log"));
  written(log, 10);
  written(jvm_log, 9);
  const test::FakeContent content;

  auto report = analyze_crash(dir, content.readers(), clock);
  ASSERT_TRUE(report);
  // No exit code is known, and none is made up: the JVM's own log says what failed.
  EXPECT_EQ(report->exit_code, std::nullopt);
  EXPECT_EQ(report->summary,
            "The Java VM crashed: EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffe8c706280, pid=2888, "
            "tid=9136");
  EXPECT_EQ(report->jvm_crash_log, path_display(jvm_log));
  EXPECT_FALSE(report->crash_report);
  EXPECT_EQ(report->hints, std::vector<std::string>{advice});
  EXPECT_TRUE(report->culprits.empty());

  // A later run logged after it, and quit: that crash is old news.
  test::write_file(log,
                   "[12:51:18] [main/INFO]: Loading ImmediateWindowProvider fmlearlywindow\n"
                   "[12:51:30] [Render thread/INFO]: Sound engine started\n"
                   "[12:59:00] [Render thread/INFO]: Stopping!\n");
  written(log, 1);
  EXPECT_FALSE(analyze_crash(dir, content.readers(), clock));

  // A run that crashed before it could log anything.
  fs::remove(log);
  report = analyze_crash(dir, content.readers(), clock);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->jvm_crash_log, path_display(jvm_log));
}

}  // namespace
}  // namespace kavro
