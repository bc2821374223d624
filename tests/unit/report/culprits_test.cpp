// The culprit finder: loader messages, suspected mods, stack frames and the mod index of an instance.
#include "core/report/culprits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/redact.hpp"
#include "core/base/zip.hpp"
#include "core/instance/logs.hpp"
#include "core/json/json_record.hpp"
#include "core/report/exit_analysis.hpp"
#include "support/archives.hpp"
#include "support/instance_folder.hpp"
#include "support/mod_jars.hpp"
#include "support/redact_home.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

class NoHomeMasking : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }
};

class CulpritFinder : public NoHomeMasking {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir.path()); }
  std::vector<Culprit> find(std::string_view text) { return find_culprits(text, instance(), content.readers()); }
  void jar(std::string file, std::string id, std::string name, std::vector<std::string> classes = {},
           std::vector<std::string> ids = {}) {
    if (ids.empty()) ids = {id};
    content.add_jar(instance(), test::ModJar{std::move(file), JarMods{id, ids, name}, std::move(classes)});
  }
  static std::vector<std::string> ids(const std::vector<Culprit>& culprits) {
    std::vector<std::string> out;
    for (const Culprit& c : culprits) out.push_back(c.mod_id + ":" + std::string(json::word(c.confidence)));
    return out;
  }

  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  test::FakeContent content;
};

TEST(ModMentions, Parsing) {
  EXPECT_EQ(parse_mod_mentions("Mod 'Sodium' (sodium) 0.5 is incompatible with mod 'Iris Shaders' (iris) 1.6"),
            (std::vector<ModMention>{{"sodium", "Sodium"}, {"iris", "Iris Shaders"}}));
  EXPECT_EQ(parse_mod_mentions("'A' (has space), 'B' ()"), (std::vector<ModMention>{{"", "B"}}));
  EXPECT_EQ(parse_mod_mentions("it's 'Quote's' (q) and 'unterminated' (x"),
            (std::vector<ModMention>{{"q", "s 'Quote's"}}));
  EXPECT_TRUE(parse_mod_mentions("no mentions here").empty());
}

TEST_F(CulpritFinder, LoaderMessages) {
  struct Row {
    std::string line;
    std::vector<Culprit> culprits;
  };
  const auto high = [](std::string id, std::string name, std::string reason) {
    return Culprit{std::move(id), std::move(name),   std::nullopt,    std::nullopt,
                   true,          std::move(reason), Confidence::high};
  };
  const Row rows[] = {
      {"\t- Mod 'Alpha' (alpha) 1.0 is incompatible with mod 'Beta' (beta) 2.0, but both are present!",
       {high("alpha", "Alpha", "Cannot run together with Beta"),
        high("beta", "Beta", "Cannot run together with Alpha")}},
      {"Mod 'Alpha' (alpha) is incompatible with everything", {}},
      {"- Mod 'Alpha' (alpha) 1.0 requires version 1.20.1 of 'Minecraft' (minecraft), but only the wrong version is "
       "present: 1.19!",
       {high("alpha", "Alpha", "Built for a different Minecraft version (Minecraft mismatch)")}},
      {"- Mod 'Alpha' (alpha) requires version 17 or later of 'OpenJDK 64-Bit Server VM' (java), which is missing!",
       {high("alpha", "Alpha", "Needs Java 17 or newer, but this instance runs an older Java")}},
      {"- Mod 'Alpha' (alpha) requires any version of 'OpenJDK' (java), which is missing!",
       {high("alpha", "Alpha", "Needs a newer Java, but this instance runs an older Java")}},
      {"- Mod 'Alpha' (alpha) requires something, which is missing!",
       {high("alpha", "Alpha", "Has a missing or wrong dependency")}},
      {"- Mod 'Alpha' (alpha) requires any version of 'Cloth Config' (cloth-config), which is missing!",
       {high("alpha", "Alpha", "Needs Cloth Config, which is not installed")}},
      {"- Mod 'Alpha' (alpha) requires version 2 of 'Cloth Config' (cloth-config), but a wrong version is present: 1",
       {high("alpha", "Alpha", "Needs a different version of Cloth Config")}},
      // Newer Fabric loaders name a missing mod by its bare id (a real line).
      {"\t - Mod 'Forge Config API Port' (forgeconfigapiport) 3.2.2 requires version 0.47.8 or later of "
       "fabric-command-api-v2, which is missing!",
       {high("forgeconfigapiport", "Forge Config API Port", "Needs fabric-command-api-v2, which is not installed")}},
      {"requires nothing quoted, which is missing", {}},
      {"Mixin apply for mod alpha_2-b failed alpha.mixins.json:Foo from mod alpha_2-b -> net.minecraft.X",
       {high("alpha_2-b", "alpha_2-b", "Failed to patch the game (mixin error), usually a version mismatch")}},
      // Real Mixin prepare failures: the newer form names the mod, which beats a template configuration's name.
      {"[17:47:58] [main/ERROR]: Mixin prepare for mod organized_tabs failed preparing ExampleMixin in "
       "modid.mixins.json: org.spongepowered.asm.mixin.transformer.throwables.InvalidMixinException The specified "
       "mixin 'net.fabricmc.example.mixin.ExampleMixin' was not found",
       {high("organized_tabs", "organized_tabs",
             "Failed to patch the game (mixin error), usually a version mismatch")}},
      {"[main/FATAL]: Mixin prepare failed preparing BlockMixin in vanilladeathchest.mixins.json: "
       "org.spongepowered.asm.mixin.transformer.throwables.InvalidMixinException The specified mixin "
       "'com.therandomlabs.vanilladeathchest.mixin.BlockMixin' was not found",
       {high("vanilladeathchest", "vanilladeathchest",
             "Failed to patch the game (mixin error), usually a version mismatch")}},
      {"Something from mod alpha went wrong", {}},
      {"Mixin failed from mod [alpha]", {}},
      {"- Mod 'Fabric API' (fabric-api) is incompatible with mod 'Fabric Loader' (fabricloader)", {}},
      {"- Mod 'X' (fabric-rendering-v1) requires any version of 'Y' (java), which is missing!", {}},
      {"- Mod 'Port' (fabric_networking_api_v1) requires any version of 'Y' (java), which is missing!", {}},
      // Loader messages in other languages still write mods as 'Name' (id).
      {"\t - Mod 'Sodium' (sodium) 0.5.0 benötigt Version 1.20 von 'Minecraft' (minecraft), aber nur die falsche "
       "Version ist vorhanden: 1.19!",
       {high("sodium", "Sodium", "Built for a different Minecraft version (Minecraft mismatch)")}},
      {"Failed to create mod instance. ModID: supplementaries, class net.mehvahdjukaar.supplementaries.X",
       {high("supplementaries", "supplementaries", "Failed while the game was loading mods")}},
      {"net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception from BuildCraft Silicon "
       "(buildcraftsilicon)",
       {high("buildcraftsilicon", "BuildCraft Silicon", "Failed while the game was loading mods")}},
      {"\u00a77Mod \u00a7eiceandfire \u00a77requires \u00a76citadel\u00a7r \u00a7e1.8.1\u00a7r or above",
       {high("iceandfire", "iceandfire", "Needs a different version of citadel")}},
      {"\tMod ID: 'vampirism', Requested by: 'werewolves', Expected range: '[1.9.0,)', Actual version: '[MISSING]'",
       {high("werewolves", "werewolves", "Needs vampirism, which is not installed")}},
      {"net.minecraftforge.fml.common.MissingModsException: Mod twilightforest (The Twilight Forest) requires "
       "[forge@[14.23.5.2795,)]",
       {high("twilightforest", "twilightforest", "Needs a different version of forge")}},
      {"-- MOD create --", {high("create", "create", "Failed while the game was loading mods")}},
      // Quilt's solver rules name the mod whose dependency failed, then the wanted mod.
      {"Dependency for mod 'seasons' on fabricloader versions [>=0.14.8] (0 valid options, 1 invalid options)",
       {high("seasons", "seasons", "Needs a different version of fabricloader")}},
      {"Dependency for {org.quiltmc.loader.impl.plugin.quilt.QuiltModOption 'mod_a' from <mods>/mod_a.jar} on mod_b "
       "versions [=1.0.0] (0 valid options, 0 invalid options)",
       {high("mod_a", "mod_a", "Needs mod_b, which is not installed")}},
      {"Dependency for mod 'alpha' on minecraft versions [1.20.x] (0 valid options, 1 invalid options)",
       {high("alpha", "alpha", "Built for a different Minecraft version (minecraft mismatch)")}},
      {"Dependency for  at line 13 column 24 path $.quilt_loader.breaks[0][0].unless on part_3 versions [*] (0 valid "
       "options, 0 invalid options)",
       {}},
      {"Caused by: org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection "
       "failure: @Inject annotation on onRender could not find any targets matching 'render' in net.minecraft.X. "
       "Using refmap gamma-refmap.json [PREINJECT Applicator Phase -> gamma.mixins.json:RenderMixin -> Prepare]",
       {high("gamma", "gamma", "Failed to patch the game (mixin error), usually a version mismatch")}},
      // A Fabric API build for another game version is named all the same.
      {"- Mod 'Fabric API' (fabric-api) 0.141.4 requires any version of 'Minecraft' (minecraft), but only the wrong "
       "version is present: 26.2!",
       {high("fabric-api", "Fabric API", "Built for a different Minecraft version (Minecraft mismatch)")}},
      // A warning that names a mod's mixin, common in healthy games, blames nobody; nor do the same words at INFO.
      {"[12:16:23] [Render thread/WARN]: @Mixin target net.minecraft.class_1 was not found alpha.mixins.json:Foo from "
       "mod alpha",
       {}},
      {"[12:16:23] [main/WARN]: Mixin apply for mod alpha failed alpha.mixins.json:Foo -> net.minecraft.class_1", {}},
      {"[12:16:23] [main/INFO]: Error creating Mixin config alpha.mixins.json for mod alpha", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(find(row.line), row.culprits) << row.line;
}

// Failures that name a file, a Java module or a ticking thing rather than a mod in the loader's usual words.
TEST_F(CulpritFinder, DuplicatesJarsModulesAndTickingThings) {
  jar("Alpha-Mod-2.0.jar", "alpha", "Alpha Mod", {"com/alpha/core/Main.class"});
  struct Row {
    std::string text;
    std::vector<Culprit> culprits;
  };
  const auto culprit = [](std::string id, std::string name, std::string reason, Confidence confidence,
                          std::optional<std::string> file = std::nullopt) {
    return Culprit{std::move(id), std::move(name), std::move(file), std::nullopt, true, std::move(reason), confidence};
  };
  const std::string failed = "Failed while the game was loading mods";
  const Row rows[] = {
      // Installed twice: the mod and both files, whatever the id, even Fabric API's.
      {"[main/ERROR]: Found duplicate mods:\n\tMod ID: 'beta' from mod files: beta-1.0.jar, beta-1.1.jar\n",
       {culprit("beta", "beta", "Installed twice, as beta-1.0.jar and beta-1.1.jar; remove one of them",
                Confidence::high)}},
      {"[FATAL]: Found a duplicate mod beta at [C:\\mc\\mods\\beta-1.0.jar, C:\\mc\\mods\\beta copy.jar]",
       {culprit("beta", "beta", "Installed twice, as beta-1.0.jar and beta copy.jar; remove one of them",
                Confidence::high)}},
      {"Duplicate versions for mod ID 'fabric': [0.40 at /mods/fabric-api-0.40.jar], [0.41 at /mods/fabric-api.jar]",
       {culprit("fabric", "fabric", "Installed twice, as fabric-api-0.40.jar and fabric-api.jar; remove one of them",
                Confidence::high)}},
      // A jar that needs another Forge: the installed mod it holds, else a name made from the file.
      {"Mod File /home/p/mods/Alpha-Mod-2.0.jar needs language provider javafml:47 or above to load",
       {culprit("alpha", "Alpha Mod",
                "Needs language provider javafml:47, so it is built for another Forge or Minecraft version",
                Confidence::high, "Alpha-Mod-2.0.jar")}},
      {"Failure message: Mod File gamma-forge-1.18.1-2.2.jar needs language provider javafml:39 or above to load",
       {culprit("gamma", "gamma-forge-1.18.1-2.2.jar",
                "Needs language provider javafml:39, so it is built for another Forge or Minecraft version",
                Confidence::high)}},
      {"[modloading-worker-2/ERROR]: Caught exception during event FMLClientSetupEvent dispatch for modid delta",
       {culprit("delta", "delta", failed, Confidence::high)}},
      // Java refuses two modules with one package: both are named.
      {"java.lang.module.ResolutionException: Module beta contains package a.b, module gamma.lib exports package a.b "
       "to beta",
       {culprit("beta", "beta", "Shares the Java package a.b with gamma.lib", Confidence::high),
        culprit("gamma.lib", "gamma.lib", "Shares the Java package a.b with beta", Confidence::high)}},
      {"ResolutionException: Modules beta and gamma export package a.b to module delta",
       {culprit("beta", "beta", "Shares the Java package a.b with gamma", Confidence::high),
        culprit("gamma", "gamma", "Shares the Java package a.b with beta", Confidence::high)}},
      // The ticking thing's own name outweighs the library at the top of the stack.
      {"\tat com.alpha.core.Main.tick(Main.java:1)\n-- Block entity being ticked --\nDetails:\n\tName: beta:pump // "
       "beta.Pump\n",
       {culprit("beta", "beta", "Its block entity beta:pump crashed while it was ticking", Confidence::medium),
        culprit("alpha", "Alpha Mod", "Its code is in the crash stack trace", Confidence::medium,
                "Alpha-Mod-2.0.jar")}},
      {"-- Entity being ticked --\nDetails:\n\tEntity Type: gamma.Golem (gamma.entity.Golem)\n",
       {culprit("gamma", "gamma", "Its entity gamma.Golem crashed while it was ticking", Confidence::medium)}},
      {"-- Entity being ticked --\nDetails:\n\tEntity Type: minecraft:zombie (net.minecraft.Zombie)\n", {}},
      // The mod tables of 1.7 to 1.12 crash reports mark a failed mod with E.
      {"\tUCHIJAAAA\tbeta{1.0} [Beta] (beta.jar)\n\tUCE\tgamma{2.0} [Gamma] (gamma.jar)\n",
       {culprit("gamma", "Gamma", failed, Confidence::high)}},
      {"\t| UCH   | beta  | 1.0 | beta.jar  | None |\n\t| UCHEE | delta | 1.0 | delta.jar | None |\n",
       {culprit("delta", "delta", failed, Confidence::high)}},
  };
  for (const Row& row : rows) EXPECT_EQ(find(row.text), row.culprits) << row.text;
}

TEST_F(CulpritFinder, MergingOrderingAndCut) {
  const std::string text =
      "Suspected Mods:\n\tAlpha (alpha)\n\tBeta (beta)\n\tGamma (gamma)\n\tDelta (delta)\n\n"
      "Mod 'Alpha' (alpha) is incompatible with mod 'Epsilon' (epsilon)\n"
      "Mod 'Zeta' (zeta) is incompatible with mod 'Eta' (eta)\n"
      "Mod 'Epsilon' (epsilon) is incompatible with mod 'Gamma' (gamma)\n";
  const auto culprits = find(text);
  EXPECT_EQ(ids(culprits),
            (std::vector<std::string>{"alpha:high", "epsilon:high", "zeta:high", "eta:high", "gamma:high"}));
  // Epsilon was first suspected with Alpha's reason and keeps it; Gamma moved up from medium with the new one.
  EXPECT_EQ(culprits[1].reason, "Cannot run together with Alpha");
  EXPECT_EQ(culprits[4].reason, "Cannot run together with Epsilon");
  EXPECT_EQ(culprits[4].name, "Gamma");

  const auto seven = find(
      "Suspected Mods:\n\tA (a)\n\tB (b)\n\tC (c)\n\tD (d)\n\tE (e)\n\nMod 'F' (f) is incompatible with mod 'G' (g)");
  EXPECT_EQ(ids(seven), (std::vector<std::string>{"f:high", "g:high", "a:medium", "b:medium", "c:medium"}));
}

TEST_F(CulpritFinder, SuspectedModsList) {
  EXPECT_EQ(ids(find("  Suspected Mods:\n\tAlpha (alpha)\n")), std::vector<std::string>{});
  // 1.12 names the suspects on the header line itself.
  EXPECT_EQ(ids(find("Suspected Mod: Alpha (alpha)\n\tBeta (beta), Version: 2\n--\n\tGamma (gamma)\n")),
            (std::vector<std::string>{"alpha:medium", "beta:medium"}));
  EXPECT_EQ(ids(find("Suspected Mods: Thaumcraft (thaumcraft), Baubles (baubles)\n")),
            (std::vector<std::string>{"thaumcraft:medium", "baubles:medium"}));
  EXPECT_EQ(ids(find("Suspected Mods: Unknown\n")), std::vector<std::string>{});
  // Stack frames under a suspect name source files, not mods.
  const auto culprits = find(
      "Suspected Mod:\n\tSodium (sodium), Version: 0.5.8\n\t\tIssue tracker URL: https://example.org/issues\n"
      "\t\tat TRANSFORMER/sodium@0.5.8/me.jellysquid.mods.sodium.Foo.bar(Foo.java:36)\n");
  ASSERT_EQ(culprits.size(), 1u);
  EXPECT_EQ(culprits[0], (Culprit{"sodium", "Sodium", std::nullopt, std::nullopt, true,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
}

TEST_F(CulpritFinder, ModIndexFromJarsLockAndMetadata) {
  jar("alpha-1.0.jar", "alpha", "Alpha Meta");
  jar("beta-2.0.jar.disabled", "beta", "Beta Meta", {}, {"beta", "beta-core"});
  jar("gamma-3.0.JAR", "gamma", "Gamma");
  jar("delta.jar", "delta", "");
  content.add_lock_item({true, "ALPHA-1.0.jar", "Alpha From Lock", "modrinth:abc"});
  content.add_lock_item({false, "beta-2.0.jar", "Not a mod item", "curseforge:1"});
  // A jar that is no zip archive is indexed without package prefixes.
  jar("broken.jar", "broken", "Broken", {"broken/pkg/x/A.class"});
  test::write_file(instance().mods() / "broken.jar", "PK but not really a zip archive");
  // A jar without metadata, and one whose metadata names no own id, are left out.
  content.add_jar(instance(), test::ModJar{"omega.jar", JarMods{std::nullopt, {"omega"}, "Omega"}, {}});
  test::write_file(instance().mods() / "plain.jar", "not a zip");

  EXPECT_EQ(find("at broken.pkg.x.A.run()\nSuspected Mods:\n\tX (broken)\n").at(0).file, "broken.jar");
  const auto culprits =
      find("Suspected Mods:\n\tA (alpha)\n\tB (beta-core)\n\tG (gamma)\n\tD (delta)\n\tO (omega)\n\tP (plain)\n");
  ASSERT_EQ(culprits.size(), 5u);
  EXPECT_EQ(culprits[0], (Culprit{"alpha", "Alpha From Lock", "alpha-1.0.jar", "modrinth:abc", true,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
  EXPECT_EQ(culprits[1], (Culprit{"beta-core", "Beta Meta", "beta-2.0.jar", std::nullopt, false,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
  EXPECT_EQ(culprits[2].name, "G");  // an upper-case ".JAR" is not indexed
  EXPECT_FALSE(culprits[2].file);
  EXPECT_EQ(culprits[3].name, "");  // the metadata's empty display name stands
  EXPECT_EQ(culprits[4].name, "O");
}

TEST(DefaultContentReaders, LockItemsComeFromTheInstancesContentLock) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const auto readers = default_content_readers();
  EXPECT_TRUE(readers.lock_items(dir).empty());  // no lock
  test::write_file(dir.content_lock(),
                   R"({"schema":1,"items":[)"
                   R"({"provider":"modrinth","kind":"mod","project_id":"AANobbMI","title":"Sodium","version_name":"1",)"
                   R"("file_name":"sodium.jar","sha1":"aa","size":1,"enabled":true,"origin":"user","installed_at":0},)"
                   R"({"provider":"local","kind":"resourcepack","title":"Faithful","version_name":"1",)"
                   R"("file_name":"f.zip","sha1":"bb","size":1,"enabled":false,"origin":"user","installed_at":0}]})");
  const auto items = readers.lock_items(dir);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is_mod);
  EXPECT_EQ(items[0].file_name, "sodium.jar");
  EXPECT_EQ(items[0].title, "Sodium");
  EXPECT_EQ(items[0].key, "modrinth:AANobbMI");
  EXPECT_FALSE(items[1].is_mod);
  EXPECT_EQ(items[1].key, "file:bb:resourcepacks/f.zip");
  // A lock the reader refuses gives no items rather than an error.
  test::write_file(dir.content_lock(), R"({"items":[{"kind":"mod"}]})");
  EXPECT_TRUE(readers.lock_items(dir).empty());
}

TEST_F(CulpritFinder, DefaultReadersNameAModFromItsJar) {
  const fs::path jar_path = instance().mods() / "alpha-1.0.jar";
  fs::create_directories(jar_path.parent_path());
  test::write_zip(jar_path,
                  {{"fabric.mod.json", R"({"id":"alpha","name":"Alpha Mod","provides":["zeta","alpha-api","zeta"]})"},
                   {"com/alpha/core/Main.class", "\xCA\xFE\xBA\xBE"}});
  const auto readers = default_content_readers();
  const auto meta = readers.jar_metadata(jar_path);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "alpha");
  EXPECT_EQ(meta->ids, (std::vector<std::string>{"alpha", "alpha-api", "zeta"}));
  EXPECT_EQ(meta->name, "Alpha Mod");

  // Named through a provided id in a loader message and from its code in a frame.
  const auto culprits = find_culprits(
      "Mod 'Zeta' (zeta) 1.0 is incompatible with mod 'Beta' (beta) 2.0\n\tat com.alpha.core.Main.run(Main.java:1)\n",
      instance(), readers);
  ASSERT_EQ(culprits.size(), 3u);
  EXPECT_EQ(culprits[0].mod_id, "zeta");
  EXPECT_EQ(culprits[0].name, "Alpha Mod");
  EXPECT_EQ(culprits[0].file, "alpha-1.0.jar");
  EXPECT_EQ(culprits[1].mod_id, "beta");
  EXPECT_EQ(culprits[1].name, "Beta");
  EXPECT_FALSE(culprits[1].file);
  EXPECT_EQ(culprits[2].mod_id, "alpha");
  EXPECT_EQ(culprits[2].name, "Alpha Mod");
  EXPECT_EQ(culprits[2].file, "alpha-1.0.jar");
  EXPECT_EQ(culprits[2].reason, "Its code is in the crash stack trace");
}

TEST_F(CulpritFinder, StackFrames) {
  jar("Alpha-1.0.jar", "alpha", "Alpha", {"com/alpha/Main.class", "com/alpha/Util.class", "META-INF/zz/yy/Q.class"});
  jar("googly.jar", "googly", "Googly", {"com/google/googly/A.class", "com/google/googly/B.class"});
  jar("beta.jar", "beta", "Beta", {"com/alpha/render/Shared.class", "com/alpha/render/deep/X.class"});
  // A jar of the mods folder whose metadata the finder cannot read.
  test::write_file(instance().mods() / "some-mod-1.2.jar", "not a zip");
  struct Row {
    std::string frame;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {"\tat com.alpha.Main.run(Main.java:3)", {"alpha:medium"}},
      {"\tat com.alpha.render.deep.X.draw(X.java:3)", {"beta:medium"}},  // the longer prefix wins
      {"\tat net.minecraft.client.Foo.bar(Foo.java:1) ~[ALPHA-1.0.JAR:?]", {"alpha:medium"}},
      {"\tat com.google.googly.A.b(A.java:1)", {}},
      {"\tat com.google.googly.A.b(A.java:1) [googly.jar:1.0]", {"googly:medium"}},
      // A jar of the mods folder that no installed mod has is named by its file name, unless the frame is a
      // library's; a jar that is not in the mods folder (the game's, a loader's, another launcher's) never is.
      {"\tat some.mod.Foo.bar(Foo.java:1) ~[some-mod-1.2.jar%23182!/:?] {re:classloading}", {"some-mod:medium"}},
      {"\tat unknown.pkg.Foo.bar(Foo.java:1) ~[unknown.jar:?]", {}},
      {"\tat io.github.zekerzhayard.forgewrapper.installer.Main.main(Main.java:54) ~[ForgeWrapper-1.5.5.jar:?]", {}},
      {"\tat org.multimc.EntryPoint.listen(EntryPoint.java:143) [NewLaunch.jar:?]", {}},
      {"\tat net.minecraft.server.v1_16_R2.DedicatedServer.init(DedicatedServer.java:183) ~[spigot-1.16.3.jar:git]",
       {}},
      {"\tat com.electronwill.nightconfig.core.X.y(X.java:1) ~[core-3.6.4.jar%2353!/:?]", {}},
      {"\tat net.minecraftforge.eventbus.EventBus.post(EventBus.java:1) ~[eventbus-6.0.5.jar%2387!/:?]", {}},
      {"\tat META-INF.zz.yy.Q.run(Q.java:1)", {}},
      {"at com.alphabet.Other.run", {"alpha:medium"}},  // prefixes are compared without a dot
      // Forge 1.17+ write the jar with its place in the module layer; 1.13 to 1.16 the mod id itself.
      {"\tat com.x.Y.z(Y.java:1) ~[Alpha-1.0.jar%23189!/:1.0] {re:classloading}", {"alpha:medium"}},
      {"\tat com.x.Y.z(Y.java:1) ~[citadel:1.7.1] {re:classloading}", {"citadel:medium"}},
      {"\tat net.minecraftforge.X.y(X.java:1) ~[forge:?] {re:classloading}", {}},
      {"\tat TRANSFORMER/create@0.5.1.f/com.simibubi.create.Create.init(Create.java:1)", {"create:medium"}},
      {"\tat MC-BOOTSTRAP/fmlloader@1.19.3/net.minecraftforge.fml.X.y(X.java:1)", {}},
      // A Fabric mixin handler carries its mod's id.
      {"\tat net.minecraft.class_310.handler$zza000$beta$onInit(class_310.java:9)", {"beta:medium"}},
      // Transformer notes list every mixin applied to the class: they blame no one.
      {"\tat net.minecraft.X.y(X.java:1) ~[?:?] {re:mixin,pl:mixin:APP:beta.mixins.json:Foo from mod beta}", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(ids(find(row.frame)), row.ids) << row.frame;

  std::string frames;
  for (int i = 0; i < 80; ++i) frames += "\tat java.lang.Thread.run(Thread.java:1)\n";
  EXPECT_EQ(ids(find(frames + "\tat com.alpha.Main.run(Main.java:3)\n")), std::vector<std::string>{});
  EXPECT_EQ(ids(find(frames.substr(0, frames.size() / 80 * 79) + "\tat com.alpha.Main.run(Main.java:3)\n")),
            std::vector<std::string>{"alpha:medium"});
}

TEST_F(CulpritFinder, PackagePrefixesAreTheFiveMostFrequent) {
  std::vector<std::string> classes;
  const auto add = [&](const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) classes.push_back(prefix + "/C" + std::to_string(i) + ".class");
  };
  add("p1/a/b", 6);
  add("p2/a/b", 5);
  add("p3/a/b", 4);
  add("p4/a/b", 3);
  add("p5/a/b", 2);
  add("p6/a/b", 1);
  jar("many.jar", "many", "Many", classes);
  EXPECT_EQ(ids(find("at p5.a.b.C0.x()")), std::vector<std::string>{"many:medium"});
  EXPECT_EQ(ids(find("at p6.a.b.C0.x()")), std::vector<std::string>{});

  // A zip64 end (as a jar of more than 65,535 entries has it) is read as well.
  jar("huge.jar", "huge", "Huge", {"huge/pkg/x/C0.class", "huge/pkg/x/C1.class"});
  test::end_as_zip64(instance().mods() / "huge.jar");
  const auto names = read_zip_names(instance().mods() / "huge.jar", 10);
  ASSERT_TRUE(names.has_value());
  EXPECT_NE(std::find(names->begin(), names->end(), "huge/pkg/x/C1.class"), names->end());
  EXPECT_EQ(ids(find("at huge.pkg.x.C1.run()")), std::vector<std::string>{"huge:medium"});

  // Only the first 4000 entries of a jar are looked at.
  std::vector<std::string> late(4000, "META-INF/versions/9/a/b/C.class");
  for (std::size_t i = 0; i < late.size(); ++i) late[i] = "filler" + std::to_string(i) + ".txt";
  late.push_back("late/pkg/x/C.class");
  jar("late.jar", "late", "Late", late);
  EXPECT_EQ(ids(find("at late.pkg.x.C.run()")), std::vector<std::string>{});
}

TEST_F(CulpritFinder, RunAnalysisAddsAHeadlineOnlyForACertainFirstCulprit) {
  const InstanceDir instance = this->instance();
  const fs::path game = instance.game();
  fs::create_directories(game);
  const ManualClock clock;
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  const auto run = [&](std::vector<std::string> output) {
    auto report = analyze_run(instance, 1, start, output, content.readers(), clock);
    EXPECT_TRUE(report.has_value());
    return report.value_or(CrashReport{});
  };

  // Only suspected mods: named, but no headline.
  const CrashReport medium = run({"Suspected Mods:", "\tAlpha (alpha)"});
  EXPECT_EQ(ids(medium.culprits), std::vector<std::string>{"alpha:medium"});
  EXPECT_TRUE(medium.hints.empty());

  // A certain first culprit leads the hints.
  test::write_file(game / "crash-reports" / "c.txt",
                   "Suspected Mods:\n\tAlpha (alpha)\n\nMod 'Beta' (beta) is incompatible with mod 'Gamma' (gamma)\n");
  const CrashReport report = run({"Pixel format not accelerated"});
  EXPECT_EQ(ids(report.culprits), (std::vector<std::string>{"beta:high", "gamma:high", "alpha:medium"}));
  ASSERT_FALSE(report.hints.empty());
  EXPECT_EQ(report.hints.front(), "Beta is the most likely cause. Cannot run together with Gamma.");
  fs::remove_all(game / "crash-reports");

  // latest.log counts rather than the run's own output, also where some of its bytes are not UTF-8.
  test::write_file(game / "logs" / "latest.log", "Mod 'Delta' (delta) is incompatible with mod 'E' (e)\n");
  EXPECT_EQ(ids(run({"Suspected Mods:", "\tAlpha (alpha)"}).culprits),
            (std::vector<std::string>{"delta:high", "e:high"}));
  test::write_file(game / "logs" / "latest.log", "\xff Mod 'Delta' (delta) is incompatible with mod 'E' (e)\n");
  EXPECT_EQ(ids(run({"Suspected Mods:", "\tAlpha (alpha)"}).culprits),
            (std::vector<std::string>{"delta:high", "e:high"}));
}

// When the loader says that several mods, or Fabric API (never to blame), need a newer Java, removing a mod does
// not help: the headline says the Java comes first. One mod alone is still the most likely cause.
TEST_F(CulpritFinder, TheHeadlineNamesTheJavaWhenMoreThanOneModNeedsIt) {
  const auto needs = [](std::string name, std::string id, int java) {
    return "\t - Mod '" + name + "' (" + id + ") 1.0 requires version " + std::to_string(java) +
           " or later of 'OpenJDK 64-Bit Server VM' (java), but only the wrong version is present: 16!";
  };
  const std::string head =
      "net.fabricmc.loader.impl.FormattedException: Mod resolution encountered an incompatible mod set!\n"
      "A potential solution has been determined:\n"
      "\t - Replace 'OpenJDK 64-Bit Server VM' (java) 16 with version 17 or later.\n"
      "Unmet dependency listing:\n";
  const std::string environment =
      "\t\t - 'OpenJDK 64-Bit Server VM' (java) 16 is an environment reference and usually requires installation "
      "or launcher changes to adjust";
  const std::string choose = "Choose a newer Java for this instance in Instances → Settings.";
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string headline;
  };
  const Case cases[] = {
      {"Fabric API and another mod",
       {needs("Fabric API", "fabric", 17), environment, needs("Alpha", "alpha", 17)},
       "This instance needs Java 17 or newer: Fabric API and Alpha need it. " + choose},
      {"Fabric API alone",
       {needs("Fabric API", "fabric", 17), environment},
       "This instance needs Java 17 or newer: Fabric API needs it. " + choose},
      {"three mods asking for different Javas",
       {needs("Alpha", "alpha", 17), needs("Beta", "beta", 21), needs("Gamma", "gamma", 17)},
       "This instance needs Java 21 or newer: Alpha, Beta and Gamma need it. " + choose},
      {"one mod alone",
       {needs("Alpha", "alpha", 17), environment},
       "Alpha is the most likely cause. Needs Java 17 or newer, but this instance runs an older Java."},
      {"the same mod named twice",
       {needs("Alpha", "alpha", 17), needs("Alpha", "alpha", 17)},
       "Alpha is the most likely cause. Needs Java 17 or newer, but this instance runs an older Java."},
  };
  const ManualClock clock;
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> output;
    for (std::string_view line : split_lines(head)) output.emplace_back(line);
    output.insert(output.end(), c.lines.begin(), c.lines.end());
    const auto report = analyze_run(instance(), 1, start, output, content.readers(), clock);
    ASSERT_TRUE(report);
    ASSERT_FALSE(report->hints.empty());
    EXPECT_EQ(report->hints.front(), c.headline);
    EXPECT_EQ(
        std::count_if(report->hints.begin(), report->hints.end(),
                      [](const std::string& hint) { return hint.find("most likely cause") != std::string::npos; }),
        c.headline.find("most likely cause") != std::string::npos ? 1 : 0);
  }
}

// A report kept since the crash offers to disable only what the instance still holds: a culprit the player removed
// or rolled back keeps its name and reason, and loses its file and key.
TEST_F(CulpritFinder, AKeptReportOffersToDisableOnlyWhatIsStillInstalled) {
  const auto culprit = [](std::string key, std::string file) {
    Culprit c;
    c.mod_id = "alpha";
    c.name = "Alpha";
    c.file = std::move(file);
    c.key = std::move(key);
    c.reason = "Its code is in the crash stack trace";
    return c;
  };
  content.add_lock_item(LockedItem{true, "alpha-1.0.jar", "Alpha", "modrinth:ShnyLvs1"});
  content.add_lock_item(LockedItem{true, "beta.jar", "Beta", "modrinth:beta"});
  test::write_file(instance().mods() / "alpha-1.0.jar", "jar");
  test::write_file(instance().mods() / "beta.jar.disabled", "jar");
  std::vector<Culprit> culprits = {culprit("modrinth:ShnyLvs1", "alpha-1.0.jar"), culprit("modrinth:beta", "beta.jar"),
                                   culprit("modrinth:gone", "gone.jar"), culprit("modrinth:beta", "beta.jar")};
  culprits[3].mod_id = "beta-again";
  refresh_culprits(culprits, instance(), content.readers());
  EXPECT_EQ(culprits[0], culprit("modrinth:ShnyLvs1", "alpha-1.0.jar"));
  EXPECT_EQ(culprits[1].key, "modrinth:beta");
  EXPECT_FALSE(culprits[1].enabled) << "disabled since the crash";
  EXPECT_FALSE(culprits[2].key) << "rolled away: nothing to disable";
  EXPECT_FALSE(culprits[2].file);
  EXPECT_EQ(culprits[2].name, "Alpha");
  // The lock still names it, but its jar is gone from the mods folder.
  std::filesystem::remove(instance().mods() / "beta.jar.disabled");
  refresh_culprits(culprits, instance(), content.readers());
  EXPECT_FALSE(culprits[3].key);
  EXPECT_EQ(culprits[0].key, "modrinth:ShnyLvs1");
}

}  // namespace
}  // namespace kavro
namespace kavro {
namespace {

// Shapes of real crash reports the finder once misread: a mixin listing is a stack frame's worth, below the suspected
// mods; an id with spaces around it is the mod; a mixin configuration, a tweaker line, transformer tags and a
// compatibility layer's frames blame no mod; the root cause's frames come before its wrappers'; a jar's name keeps no
// tag put in front of it.
TEST_F(CulpritFinder, RealShapesThatOnceMisled) {
  jar("connector-1.0.0-beta.46+1.20.1.jar", "connectormod", "Connector", {"org/sinytra/connector/Hook.class"});
  jar("gamma-1.0.jar", "gamma", "Gamma", {"com/gamma/Main.class"});
  jar("epsilon-1.0.jar", "epsilon", "Epsilon", {"com/epsilon/Library.class"});
  test::write_file(instance().mods() / "[1.20.1]Delta-Mod-2.0.jar", "not a jar the metadata reader knows");
  struct Row {
    std::string text;
    std::vector<std::string> culprits;
  };
  const Row rows[] = {
      {"---- Minecraft Crash Report ----\nDescription: Unexpected error\n\njava.lang.NullPointerException: x\n"
       "\tat net.minecraft.client.Minecraft.run(Minecraft.java:1)\n\nMixins in Stacktrace:\n"
       "\tnet.minecraft.client.Minecraft:\n"
       "\t\tfabric-lifecycle-events-v1.client.mixins.json:MinecraftClientMixin (from mod fabric_lifecycle_events_v1)\n"
       "\t\talpha.mixins.json:MinecraftMixin (from mod alpha)\n\t\tsodium.mixins.json:core.Foo (sodium.mixins.json)\n"
       "\nSuspected Mods:\n\tBeta (beta), Version: 1.0\n",
       {"beta:medium", "alpha:medium"}},
      {"Suspected Mods:\n\tAlpha ( alpha), Version: 1.0\n", {"alpha:medium"}},
      {"[12:00:00] [main/INFO] [LaunchWrapper]: Loading tweak class name optifine.OptiFineForgeTweaker\n"
       "[12:00:00] [main/INFO]: Loading tweaker org.spongepowered.asm.launch.MixinTweaker from phosphor-1.12.2.jar\n"
       "java.lang.RuntimeException: x\n\tat net.minecraft.client.Minecraft.run(Minecraft.java:1) ~[?:?] "
       "{re:mixin,xf:fml:optifine:xf,pl:mixin:APP:epsilon.mixins.json:Foo,xf:OptiFine:default}\n",
       {}},
      // FML 1.12 at TRACE: a mod's event handed over and an error in the handing before its "Sent event" names it;
      // a mod whose event went through, or an error whose trace does not pass the handing, names none.
      {"[17:04:13] [Server thread/TRACE] [FML]: Sending event FMLConstructionEvent to mod props\n"
       "[17:04:13] [Server thread/ERROR] [net.minecraft.server.MinecraftServer]: Encountered an unexpected exception\n"
       "java.lang.NoClassDefFoundError: com/mia/craftstudio/IPackReaderCallback\n"
       "at net.minecraftforge.fml.common.FMLModContainer.constructMod(FMLModContainer.java:539) ~[forge.jar:?]\n"
       "at net.minecraftforge.fml.common.LoadController.sendEventToModContainer(LoadController.java:219) "
       "~[forge.jar:?]\n",
       {"props:high"}},
      {"[17:04:13] [Server thread/TRACE] [FML]: Sending event FMLConstructionEvent to mod clumps\n"
       "[17:04:13] [Server thread/TRACE] [FML]: Sent event FMLConstructionEvent to mod clumps\n"
       "[17:04:13] [Server thread/ERROR] [net.minecraft.server.MinecraftServer]: Encountered an unexpected exception\n"
       "java.lang.NullPointerException: x\n"
       "at net.minecraftforge.fml.common.LoadController.sendEventToModContainer(LoadController.java:219) "
       "~[forge.jar:?]\n",
       {}},
      {"[17:04:13] [Server thread/TRACE] [FML]: Sending event FMLConstructionEvent to mod props\n"
       "[17:04:13] [Server thread/ERROR] [FML]: FML appears to be missing any signature data\n"
       "java.lang.IllegalStateException: x\n\tat net.minecraft.server.MinecraftServer.run(MinecraftServer.java:1)\n",
       {}},
      // A hosted mod's frame runs through the layer: the mod is named, not the layer.
      {"java.lang.RuntimeException: x\n\tat org.sinytra.connector.Hook.call(Hook.java:1)\n"
       "\tat com.gamma.Main.tick(Main.java:9)\n",
       {"gamma:medium"}},
      // The first frames are a library's that passed the failure on; the root cause's frames name the mod.
      {"java.lang.RuntimeException: wrapped\n\tat com.epsilon.Library.call(Library.java:1)\n"
       "Caused by: java.lang.NullPointerException: x\n\tat com.gamma.Main.tick(Main.java:9)\n\t... 3 more\n",
       {"gamma:medium", "epsilon:medium"}},
      {"java.lang.RuntimeException: x\n\tat com.delta.Thing.run(Thing.java:1) ~[[1.20.1]Delta-Mod-2.0.jar:?]\n",
       {"delta-mod:medium"}},
  };
  for (const Row& row : rows) EXPECT_EQ(ids(find(row.text)), row.culprits) << row.text;
}

}  // namespace
}  // namespace kavro
