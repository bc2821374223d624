/*
 * Checks the way from a version document to the files a launch needs. A decoded VersionJson may
 * first be merged with a loader profile; resolve_libraries then turns its library list into
 * entries for one platform, from which class_path picks the jars and extract_natives unpacks the
 * native archives. Small documents written inline pin down single rules, while real ones from the
 * fixtures check counts, sizes and order over whole lists. Resolution works on paths as text, so
 * the /h folder used throughout need not exist; only the natives tests write files, in a scratch
 * folder.
 */
#include "core/game/libraries.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/platform.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {

// An absent size prints as 0 and an absent checksum as "-", so two entries can print alike and
// still differ in whether the size is known.
void PrintTo(const ResolvedLibrary& library, std::ostream* out) {
  *out << "{" << library.name << ", " << library.path << (library.native ? ", native" : "");
  if (library.download)
    *out << ", " << library.download->url << ", " << library.download->size.value_or(0) << ", "
         << library.download->sha1.value_or("-");
  *out << "}";
}

namespace {

namespace fs = std::filesystem;

// The trailing slash matters to the expected addresses, which are this text followed directly by
// the Maven path.
constexpr std::string_view kLibraryService = "https://libraries.minecraft.net/";
const fs::path kLibraries = "/h/libraries";

std::string fixture(std::string_view relative) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / relative); }

VersionJson version_file(std::string_view relative) {
  auto version = decode_version_json(fixture(relative));
  EXPECT_TRUE(version) << version.error().text();
  return std::move(*version);
}

// A version holding the libraries given as JSON.
VersionJson with_libraries(std::string_view libraries) {
  // An id and a library list are enough for a document to decode; fields such as type, main class
  // and arguments stay unset, which the merge test relies on.
  auto version = decode_version_json(R"({"id":"v","libraries":)" + std::string(libraries) + "}");
  EXPECT_TRUE(version) << version.error().text();
  return std::move(*version);
}

// Resolves with the fixed libraries folder and service, and with the platform's plain rule
// context, in which no feature is switched on. Tests that need another context or expect a refusal
// call resolve_libraries themselves.
std::vector<ResolvedLibrary> resolve(const VersionJson& version, const Platform& platform) {
  auto resolved = resolve_libraries(version, kLibraries, rule_context(platform), kLibraryService);
  EXPECT_TRUE(resolved) << resolved.error().display();
  return std::move(*resolved);
}

// Order and repeats are kept, so a comparison also notices a library that moved or was listed
// twice.
std::vector<std::string> names(const std::vector<ResolvedLibrary>& libraries) {
  std::vector<std::string> out;
  for (const ResolvedLibrary& library : libraries) out.push_back(library.name);
  return out;
}

std::vector<std::string> names_of(const VersionJson& version) {
  std::vector<std::string> out;
  for (const Library& library : version.libraries) out.push_back(library.name);
  return out;
}

// The paths relative to the libraries folder.
std::vector<std::string> relative_paths(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  // This works on the text of the paths alone. The client jar lies outside the libraries folder
  // and so comes out as "../versions/...", which is how the expected lists write it.
  for (const fs::path& path : paths) out.push_back(path.lexically_relative(kLibraries).generic_string());
  return out;
}

// Builds an expected entry. No url means no download at all, whereas an empty url gives a download
// with an empty address; the two compare as different, and the tests below need both.
ResolvedLibrary entry(std::string name, std::string relative, bool native, std::optional<std::string> url,
                      std::optional<std::string> sha1 = {}, std::optional<std::uint64_t> size = {}) {
  ResolvedLibrary library{std::nullopt, std::move(name), kLibraries / relative, native};
  // The download's target is taken from the finished entry, so the two paths agree by
  // construction.
  if (url) library.download = FileDownload{*url, library.path, size, std::move(sha1)};
  return library;
}

// ---------------------------------------------------------------------------------------------------------------
// Coordinates, keys and rules.

TEST(Coordinates, MavenPath) {
  // Dots become folders in the group only, so "a.b.c:d:1:x:y" starts with a/b/c/d while a dotted
  // version stays whole. The fourth part is added to the file name and a fifth is ignored. Text
  // after "@" replaces jar as the extension, dots included, but cannot make up for an absent
  // version: "a:b@zip" has no path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"},
      {"a.b.c:d:1:x:y", "a/b/c/d/1/d-1-x.jar"},
      {"a.b:c:1@zip", "a/b/c/1/c-1.zip"},
      {"a.b:c:1:natives@tar.gz", "a/b/c/1/c-1-natives.tar.gz"},
      {"a:b", std::nullopt},
      {"a:b@zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [coordinate, path] : cases) EXPECT_EQ(maven_path(coordinate), path) << coordinate;
}

TEST(Coordinates, LibraryKey) {
  // The key is the coordinate without its version and extension, so 9.3 and 9.6 of one library
  // share a key. The classifier stays in it, which keeps a natives jar apart from the main jar. A
  // name without colons has no parts to drop and is its own key, "@zip" included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"org.ow2.asm:asm:9.6", "org.ow2.asm:asm"},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows", "org.lwjgl:lwjgl:natives-windows"},
      {"a:b:1@zip", "a:b"},
      {"a:b", "a:b"},
      {"single@zip", "single@zip"},
      {"a:b:1:c:d", "a:b:c"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(library_key(name), key) << name;
}

TEST(Rules, Evaluation) {
  // Rules are wrapped in a document with one library and decoded, so the cases also cover the JSON
  // form. The rules are returned by value because the decoded version ends with the lambda.
  const auto rules = [](std::string_view json) {
    auto version = decode_version_json(R"({"id":"v","libraries":[{"name":"n","rules":)" + std::string(json) + "}]}");
    EXPECT_TRUE(version) << json;
    return *version->libraries[0].rules;
  };
  // The cases hold pointers to these three contexts, so the contexts have to outlive the list.
  const RuleContext windows = rule_context(windows_platform());
  const RuleContext linux = rule_context(linux_platform());
  const RuleContext demo = rule_context(windows_platform(), {{"is_demo_user", true}});
  struct Case {
    std::string rules;
    const RuleContext* context;
    bool allowed;
  };
  // An empty list allows; otherwise the answer starts as refused and the last rule that matches
  // decides. With allow followed by disallow for windows, both match on Windows and the second
  // wins, while on Linux only the first matches. A feature that the context does not mention
  // counts as false, so a rule asking for is_demo_user false matches the plain Windows context but
  // not the demo one.
  const std::vector<Case> cases = {
      {"[]", &windows, true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", &windows, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", &windows, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", &linux, true},
      {R"([{"action":"allow","os":{"version":"^10\\.5\\."}}])", &windows, true},
      {R"([{"action":"allow","os":{"name":"windows","arch":"x86"}}])", &windows, false},
      {R"([{"action":"allow","os":{"arch":"x86_64"}}])", &linux, true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", &windows, true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", &windows, false},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", &demo, true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", &demo, false},
      {R"([{"action":"disallow"}])", &windows, false},
      {R"([{"action":"disallow","os":{"name":"osx"}}])", &windows, false},  // no match leaves it refused
      {R"([{"action":"allow","os":{"name":"linux"}},{"action":"allow","os":{"name":"windows"}}])", &linux, true},
  };
  for (const Case& c : cases) EXPECT_EQ(rules_allow(rules(c.rules), *c.context), c.allowed) << c.rules;
}

// ---------------------------------------------------------------------------------------------------------------
// Resolution of small libraries.

TEST(Resolution, EntryShapes) {
  // Each library shows one shape, and its first letter ties it to the expected entry below. All
  // are resolved for Windows, so a natives map that names only linux applies to none of them.
  const auto version = with_libraries(R"([
    {"name":"a:empty-url:1","downloads":{"artifact":{"sha1":"s1","size":1,"url":""}}},
    {"name":"b:repo:1","url":"https://maven.example/repo","sha1":"s2","size":2},
    {"name":"c:plain:1"},
    {"name":"d:empty-base:1","url":""},
    {"name":"e:arch:1","natives":{"windows":"natives-windows-${arch}"},
     "downloads":{"classifiers":{"natives-windows-64":{"path":"e/custom.jar","sha1":"s5","size":5,"url":""}}}},
    {"name":"f:no-windows:1","natives":{"linux":"natives-linux"},
     "downloads":{"artifact":{"sha1":"s6","size":6,"url":"https://f/main.jar"}}},
    {"name":"g:natives-only:1","natives":{"windows":"natives-windows"},"url":"https://g/"},
    {"name":"h:refused:1","rules":[{"action":"allow","os":{"name":"osx"}}],"natives":{"windows":"natives-windows"}},
    {"name":"i:null-rules:1","rules":null},
    {"name":"j:short"},
    {"name":"k:missing-classifier:1","natives":{"windows":"natives-windows"},"downloads":{"classifiers":{}}},
    {"name":"l:no-downloads-artifact:1","downloads":{}}
  ])");
  // Eight of the twelve remain. h is refused by its rules, j has no version and so no path, k
  // names a classifier that its downloads lack, and l has downloads without an artifact. a stays
  // as an entry with nothing to fetch, because its address is empty. b's base address gets the
  // slash it lacks, and d's empty base leaves just the slash and the path. g has a natives map but
  // no artifact, so it gives the natives jar alone.
  const std::vector<ResolvedLibrary> expected = {
      entry("a:empty-url:1", "a/empty-url/1/empty-url-1.jar", false, std::nullopt),
      entry("b:repo:1", "b/repo/1/repo-1.jar", false, "https://maven.example/repo/b/repo/1/repo-1.jar", "s2", 2),
      entry("c:plain:1", "c/plain/1/plain-1.jar", false, "https://libraries.minecraft.net/c/plain/1/plain-1.jar"),
      entry("d:empty-base:1", "d/empty-base/1/empty-base-1.jar", false, "/d/empty-base/1/empty-base-1.jar"),
      // A natives classifier from downloads keeps its download even with an empty address.
      entry("e:arch:1:natives-windows-64", "e/custom.jar", true, "", "s5", 5),
      entry("f:no-windows:1", "f/no-windows/1/no-windows-1.jar", false, "https://f/main.jar", "s6", 6),
      entry("g:natives-only:1:natives-windows", "g/natives-only/1/natives-only-1-natives-windows.jar", true,
            "https://g/g/natives-only/1/natives-only-1-natives-windows.jar"),
      entry("i:null-rules:1", "i/null-rules/1/null-rules-1.jar", false,
            "https://libraries.minecraft.net/i/null-rules/1/null-rules-1.jar"),
  };
  EXPECT_EQ(resolve(version, windows_platform()), expected);

  // The 32-bit token where the architecture is x86.
  RuleContext x86 = rule_context(windows_platform());
  // The context is changed by hand because the resolve helper takes a platform and would build its
  // own. With x86 the ${arch} token becomes 32, where the 64-bit platform above gave 64.
  x86.arch = "x86";
  const auto arch = with_libraries(R"([{"name":"e:arch:1","natives":{"windows":"natives-windows-${arch}"}}])");
  EXPECT_EQ(names(*resolve_libraries(arch, kLibraries, x86, kLibraryService)),
            std::vector<std::string>{"e:arch:1:natives-windows-32"});
}

TEST(Resolution, PathsLeavingTheLibrariesFolderAreRefused) {
  // The bad path comes from a download's own path in some cases and from the coordinate in others,
  // and both have to be caught. An empty path is refused as well, since it would name the
  // libraries folder itself. The last case climbs with backslashes, which count as separators
  // whatever system the test runs on.
  for (const std::string libraries : {
           R"([{"name":"a:b:1","downloads":{"artifact":{"path":"../../etc/x.jar","sha1":"s","size":1,"url":"u"}}}])",
           R"([{"name":"a:b:1","downloads":{"artifact":{"path":"/etc/x.jar","sha1":"s","size":1,"url":"u"}}}])",
           R"([{"name":"a:b:1","downloads":{"artifact":{"path":"","sha1":"s","size":1,"url":"u"}}}])",
           R"([{"name":"..:..:.."}])",
           R"([{"name":"a:..:1","natives":{"windows":"x"}}])",
           R"([{"name":"a:b:1","natives":{"windows":"c"},
                "downloads":{"classifiers":{"c":{"path":"..\\..\\x.dll","sha1":"s","size":1,"url":"u"}}}}])",
       }) {
    auto resolved =
        resolve_libraries(with_libraries(libraries), kLibraries, rule_context(windows_platform()), kLibraryService);
    // One bad library fails the whole resolution; it is not dropped from the list the way a
    // library refused by its rules is.
    ASSERT_FALSE(resolved) << libraries;
    EXPECT_EQ(resolved.error().kind, ErrorKind::invalid);
  }
  auto resolved = resolve_libraries(with_libraries(R"([{"name":"..:..:.."}])"), kLibraries,
                                    rule_context(windows_platform()), kLibraryService);
  // The odd path follows from the Maven rule. Each dot of the group ".." turns into a slash, which
  // with the separator makes "///"; then come the artifact "..", the version ".." and the file
  // name "..-..", followed by ".jar". The message shows this text as built, before any tidying.
  EXPECT_EQ(resolved.error().display(), "library path \"///../../..-...jar\" leaves the libraries folder");
}

// ---------------------------------------------------------------------------------------------------------------
// Real versions, worked out by hand from the documents.

const std::vector<std::string> kLegacyClassPath = {
    "com/mojang/patchy/1.3.9/patchy-1.3.9.jar",
    "oshi-project/oshi-core/1.1/oshi-core-1.1.jar",
    "net/java/dev/jna/jna/4.4.0/jna-4.4.0.jar",
    "net/java/dev/jna/platform/3.4.0/platform-3.4.0.jar",
    "com/ibm/icu/icu4j-core-mojang/51.2/icu4j-core-mojang-51.2.jar",
    "net/sf/jopt-simple/jopt-simple/5.0.3/jopt-simple-5.0.3.jar",
    "com/paulscode/codecjorbis/20101023/codecjorbis-20101023.jar",
    "com/paulscode/codecwav/20101023/codecwav-20101023.jar",
    "com/paulscode/libraryjavasound/20101123/libraryjavasound-20101123.jar",
    "com/paulscode/librarylwjglopenal/20100824/librarylwjglopenal-20100824.jar",
    "com/paulscode/soundsystem/20120107/soundsystem-20120107.jar",
    "io/netty/netty-all/4.1.9.Final/netty-all-4.1.9.Final.jar",
    "com/google/guava/guava/21.0/guava-21.0.jar",
    "org/apache/commons/commons-lang3/3.5/commons-lang3-3.5.jar",
    "commons-io/commons-io/2.5/commons-io-2.5.jar",
    "commons-codec/commons-codec/1.10/commons-codec-1.10.jar",
    "net/java/jinput/jinput/2.0.5/jinput-2.0.5.jar",
    "net/java/jutils/jutils/1.0.0/jutils-1.0.0.jar",
    "com/google/code/gson/gson/2.8.0/gson-2.8.0.jar",
    "com/mojang/authlib/1.5.25/authlib-1.5.25.jar",
    "com/mojang/realms/1.10.22/realms-1.10.22.jar",
    "org/apache/commons/commons-compress/1.8.1/commons-compress-1.8.1.jar",
    "org/apache/httpcomponents/httpclient/4.3.3/httpclient-4.3.3.jar",
    "commons-logging/commons-logging/1.1.3/commons-logging-1.1.3.jar",
    "org/apache/httpcomponents/httpcore/4.3.2/httpcore-4.3.2.jar",
    "it/unimi/dsi/fastutil/7.1.0/fastutil-7.1.0.jar",
    "org/apache/logging/log4j/log4j-api/2.8.1/log4j-api-2.8.1.jar",
    "org/apache/logging/log4j/log4j-core/2.8.1/log4j-core-2.8.1.jar",
    "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
    "org/lwjgl/lwjgl/lwjgl_util/2.9.4-nightly-20150209/lwjgl_util-2.9.4-nightly-20150209.jar",
    "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209.jar",
    "com/mojang/text2speech/1.10.3/text2speech-1.10.3.jar",
    "../versions/1.12.2/1.12.2.jar",
};

// Sums over one resolved list. The byte count covers only downloads whose size is known.
struct Totals {
  std::size_t entries = 0;
  std::size_t natives = 0;
  std::size_t downloads = 0;
  std::uint64_t bytes = 0;
};
Totals totals(const std::vector<ResolvedLibrary>& libraries) {
  Totals t;
  for (const ResolvedLibrary& library : libraries) {
    ++t.entries;
    t.natives += library.native;
    if (library.download) {
      ++t.downloads;
      t.bytes += library.download->size.value_or(0);
      // Checked here so that each test that takes totals also proves that every file is downloaded
      // to the place where its entry expects it.
      EXPECT_EQ(library.download->path, library.path);
    }
  }
  return t;
}

TEST(RealResolution, LegacyVersionWithNatives) {
  const VersionJson version = version_file("mojang/version_1.12.2.json");
  // The client jar ends the class path. Of the 36 entries 3 are natives and stay off it, and one
  // text2speech jar is listed twice, which leaves 32; with the client jar that makes the 33 lines
  // of kLegacyClassPath.
  const fs::path client = *client_jar_path("/h", version.id);
  struct Profile {
    const Platform* platform;
    std::string os;
    // The two totals differ only by the natives. On Linux these are 578680 + 10362 + 7833 = 596875
    // bytes and on Windows 613748 + 155179 + 81217 = 850144; taking them off leaves 40470614 in
    // both cases, the shared jars.
    std::uint64_t bytes;
    std::vector<ResolvedLibrary> natives;
  };
  const std::string lwjgl = "https://libraries.minecraft.net/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/";
  const std::string jinput = "https://libraries.minecraft.net/net/java/jinput/jinput-platform/2.0.5/";
  const std::string speech = "https://libraries.minecraft.net/com/mojang/text2speech/1.10.3/";
  const std::vector<Profile> profiles = {
      {&linux_platform(),
       "linux",
       41067489,
       {
           entry("org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209:natives-linux",
                 "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                 "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                 true, lwjgl + "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                 "931074f46c795d2f7b30ed6395df5715cfd7675b", 578680),
           entry("net.java.jinput:jinput-platform:2.0.5:natives-linux",
                 "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar", true,
                 jinput + "jinput-platform-2.0.5-natives-linux.jar", "7ff832a6eb9ab6a767f1ade2b548092d0fa64795", 10362),
           entry("com.mojang:text2speech:1.10.3:natives-linux",
                 "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar", true,
                 speech + "text2speech-1.10.3-natives-linux.jar", "ab7896aec3b3dd272b06194357f2d98f832c0cfc", 7833),
       }},
      {&windows_platform(),
       "windows",
       41320758,
       {
           entry("org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209:natives-windows",
                 "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                 "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
                 true, lwjgl + "lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
                 "b84d5102b9dbfabfeb5e43c7e2828d98a7fc80e0", 613748),
           entry("net.java.jinput:jinput-platform:2.0.5:natives-windows",
                 "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-windows.jar", true,
                 jinput + "jinput-platform-2.0.5-natives-windows.jar", "385ee093e01f587f30ee1c8a2ee7d408fd732e16",
                 155179),
           entry("com.mojang:text2speech:1.10.3:natives-windows",
                 "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-windows.jar", true,
                 speech + "text2speech-1.10.3-natives-windows.jar", "84a4b856389cc4f485275b1f63497a95a857a443", 81217),
       }},
  };
  for (const Profile& profile : profiles) {
    SCOPED_TRACE(profile.os);
    const auto resolved = resolve(version, *profile.platform);
    const Totals t = totals(resolved);
    EXPECT_EQ(t.entries, 36u);  // 39 libraries: three only for osx, lwjgl-platform and text2speech add a natives entry
    EXPECT_EQ(t.natives, 3u);
    EXPECT_EQ(t.downloads, 36u);
    EXPECT_EQ(t.bytes, profile.bytes);

    std::vector<ResolvedLibrary> natives;
    // The filter keeps the list's order, so the comparison checks order as well as name, path,
    // address, checksum and size.
    std::copy_if(resolved.begin(), resolved.end(), std::back_inserter(natives), [](auto& l) { return l.native; });
    EXPECT_EQ(natives, profile.natives);
    // Each natives archive follows its main jar, when it has one.
    EXPECT_EQ(resolved[31].name, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209:natives-" + profile.os);
    // jinput-platform follows directly at 32: it has no main jar, so no entry of its own comes
    // between the two archives.
    EXPECT_EQ(resolved[32].name, "net.java.jinput:jinput-platform:2.0.5:natives-" + profile.os);
    EXPECT_EQ(resolved[35].name, "com.mojang:text2speech:1.10.3:natives-" + profile.os);
    EXPECT_EQ(resolved[34].name, "com.mojang:text2speech:1.10.3");
    EXPECT_EQ(resolved[0], entry("com.mojang:patchy:1.3.9", "com/mojang/patchy/1.3.9/patchy-1.3.9.jar", false,
                                 "https://libraries.minecraft.net/com/mojang/patchy/1.3.9/patchy-1.3.9.jar",
                                 "eb8bb7b66fa0e2152b1b40b3856e82f7619439ee", 23581));
    // The two text2speech entries share one jar, which the class path lists once.
    EXPECT_EQ(relative_paths(class_path(resolved, client)), kLegacyClassPath);
  }
}

// Every shape the version service has published, from the first one to the year-numbered releases: each decodes,
// and each library it needs on the platform has a download.
TEST(RealResolution, EveryPublishedFormat) {
  // The counts are given per system because the same document resolves to different lists. Native
  // entries are the archives to be unpacked, not every jar with native code in it.
  struct Case {
    const char* file;
    std::string main_class;
    bool arguments_list;  // "arguments" rather than "minecraftArguments"
    std::size_t linux_entries, linux_natives, windows_entries, windows_natives;
  };
  // The three newest documents have no native entries on either system. Their native code comes in
  // ordinary class-path jars, so only the entry counts differ between Linux and Windows.
  const Case cases[] = {
      {"version_rd-132211.json", "com.mojang.rubydung.RubyDung", false, 10, 3, 10, 3},
      {"version_b1.7.3.json", "net.minecraft.launchwrapper.Launch", false, 10, 3, 10, 3},
      {"version_1.5.2.json", "net.minecraft.launchwrapper.Launch", false, 10, 3, 10, 3},
      {"version_1.6.4.json", "net.minecraft.client.main.Main", false, 18, 2, 18, 2},
      // Windows adds the twitch natives, named with ${arch}.
      {"version_1.7.10.json", "net.minecraft.client.main.Main", false, 31, 2, 33, 4},
      {"version_1.8.9.json", "net.minecraft.client.main.Main", false, 33, 2, 35, 4},
      {"version_25w46a.json", "net.minecraft.client.main.Main", true, 61, 0, 75, 0},
      {"version_26.1-snapshot-1.json", "net.minecraft.client.main.Main", true, 61, 0, 75, 0},
      {"version_26.2.json", "net.minecraft.client.main.Main", true, 68, 0, 88, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const VersionJson version = version_file(std::string("mojang/real/") + c.file);
    EXPECT_EQ(version.main_class, c.main_class);
    EXPECT_EQ(version.arguments.has_value(), c.arguments_list);
    // A document has exactly one of the two argument forms, so this has to be the opposite of the
    // check above.
    EXPECT_EQ(version.minecraft_arguments.has_value(), !c.arguments_list);
    const auto on_linux = resolve(version, linux_platform());
    const auto on_windows = resolve(version, windows_platform());
    const Totals linux_totals = totals(on_linux);
    const Totals windows_totals = totals(on_windows);
    EXPECT_EQ(linux_totals.entries, c.linux_entries);
    EXPECT_EQ(linux_totals.natives, c.linux_natives);
    // As many downloads as entries means that no library was left without an address.
    EXPECT_EQ(linux_totals.downloads, c.linux_entries);
    EXPECT_EQ(windows_totals.entries, c.windows_entries);
    EXPECT_EQ(windows_totals.natives, c.windows_natives);
    EXPECT_EQ(windows_totals.downloads, c.windows_entries);
    // A token still in a name would mean that the architecture was never filled in, and the path
    // built from it would contain the token as well.
    for (const ResolvedLibrary& library : on_windows) EXPECT_FALSE(library.name.ends_with("${arch}")) << library.name;
  }
  // The check above only shows that the token is gone; this one shows that 64 took its place.
  const auto twitch = resolve(version_file("mojang/real/version_1.8.9.json"), windows_platform());
  EXPECT_TRUE(std::any_of(twitch.begin(), twitch.end(), [](const ResolvedLibrary& library) {
    return library.name == "tv.twitch:twitch-platform:6.5:natives-windows-64";
  }));
}

TEST(RealResolution, ModernVersion) {
  const VersionJson version = version_file("mojang/version_1.20.1.json");
  const fs::path client = *client_jar_path("/h", version.id);
  // Compares the whole coordinate, classifier included, so looking for natives-windows does not
  // find natives-windows-x86.
  const auto contains = [](const std::vector<ResolvedLibrary>& resolved, std::string_view name) {
    return std::any_of(resolved.begin(), resolved.end(), [&](auto& l) { return l.name == name; });
  };

  const auto on_linux = resolve(version, linux_platform());
  const Totals linux_totals = totals(on_linux);
  EXPECT_EQ(linux_totals.entries, 52u);  // 36 for everyone, 2 netty epoll and 7 LWJGL natives jars for linux
  EXPECT_EQ(linux_totals.natives, 0u);   // natives come as class-path jars in this format
  EXPECT_EQ(linux_totals.downloads, 52u);
  EXPECT_EQ(linux_totals.bytes, 58068239u);
  EXPECT_TRUE(contains(on_linux, "io.netty:netty-transport-native-epoll:4.1.82.Final:linux-x86_64"));
  // The processor variants are expected side by side on an x86_64 platform: these entries are
  // chosen by system and not narrowed by architecture. The x86 and arm64 jars on Windows below
  // follow the same rule.
  EXPECT_TRUE(contains(on_linux, "io.netty:netty-transport-native-epoll:4.1.82.Final:linux-aarch_64"));
  EXPECT_TRUE(contains(on_linux, "org.lwjgl:lwjgl:3.3.1:natives-linux"));
  EXPECT_FALSE(contains(on_linux, "org.lwjgl:lwjgl:3.3.1:natives-windows"));
  EXPECT_FALSE(contains(on_linux, "ca.weblite:java-objc-bridge:1.1"));

  const auto on_windows = resolve(version, windows_platform());
  const Totals windows_totals = totals(on_windows);
  EXPECT_EQ(windows_totals.entries, 64u);  // 36 for everyone, 7 LWJGL modules x 4 windows jars
  EXPECT_EQ(windows_totals.natives, 0u);
  EXPECT_EQ(windows_totals.bytes, 60876077u);
  EXPECT_TRUE(contains(on_windows, "org.lwjgl:lwjgl:3.3.1:natives-windows-x86"));
  EXPECT_TRUE(contains(on_windows, "org.lwjgl:lwjgl:3.3.1:natives-windows-arm64"));
  EXPECT_FALSE(contains(on_windows, "io.netty:netty-transport-native-epoll:4.1.82.Final:linux-x86_64"));
  EXPECT_FALSE(contains(on_windows, "org.lwjgl:lwjgl:3.3.1:natives-macos"));

  const auto lwjgl_natives = std::find_if(on_linux.begin(), on_linux.end(),
                                          [](auto& l) { return l.name == "org.lwjgl:lwjgl:3.3.1:natives-linux"; });
  // The native flag is false although the classifier says natives-linux. The flag marks entries
  // that come from a natives map, not names that look like one, so this jar goes on the class path
  // and is not unpacked.
  EXPECT_EQ(*lwjgl_natives,
            entry("org.lwjgl:lwjgl:3.3.1:natives-linux", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar", false,
                  "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar",
                  "1de885aba434f934201b99f2f1afb142036ac189", 110704));

  const auto linux_path = relative_paths(class_path(on_linux, client));
  // All 52 entries are class-path jars with paths of their own, and the client jar makes 53. The
  // assertion stops the test before index 51 is read from a shorter list.
  ASSERT_EQ(linux_path.size(), 53u);
  EXPECT_EQ(linux_path.front(), "com/github/oshi/oshi-core/6.2.2/oshi-core-6.2.2.jar");
  EXPECT_EQ(linux_path[51], "org/slf4j/slf4j-api/2.0.1/slf4j-api-2.0.1.jar");
  EXPECT_EQ(linux_path.back(), "../versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(class_path(on_windows, client).size(), 65u);
}

TEST(RealResolution, FabricProfileOverItsBase) {
  // The profile's own base (1.21.4) is not among the samples; any real base release shows the merge.
  VersionJson base = version_file("mojang/version_1.21.1.json");
  VersionJson profile = version_file("fabric/fabric-loader-0.16.10-1.21.4_profile.json");
  // Both values are taken before the merge, so the expectations rest on the base as it was
  // decoded.
  const std::size_t base_libraries = base.libraries.size();
  const Arguments base_arguments = *base.arguments;

  VersionJson merged = merge_libraries(base, profile);
  EXPECT_EQ(merged.id, "fabric-loader-0.16.10-1.21.4");
  // The result is complete in itself, so the link to the base is cleared.
  EXPECT_FALSE(merged.inherits_from);
  EXPECT_EQ(merged.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(merged.type, "release");
  EXPECT_EQ(merged.asset_index, base.asset_index);
  EXPECT_EQ(merged.downloads, base.downloads);
  EXPECT_EQ(merged.java_version, base.java_version);
  EXPECT_EQ(merged.logging, base.logging);
  // The profile's 8 libraries come first and the base's follow in their own order. Class-path
  // order follows this list, so Java looks for a class in the loader's jars before the game's.
  ASSERT_EQ(merged.libraries.size(), 8 + base_libraries);  // no key in common
  EXPECT_EQ(merged.libraries[0].name, "org.ow2.asm:asm:9.7.1");
  EXPECT_EQ(merged.libraries[8], base.libraries[0]);
  ASSERT_TRUE(merged.arguments);
  EXPECT_EQ(merged.arguments->game, base_arguments.game);
  ASSERT_EQ(merged.arguments->jvm.size(), base_arguments.jvm.size() + 1);
  // The spaces inside the argument belong to it. Trimming it or splitting it at spaces would
  // change the property the loader receives.
  EXPECT_EQ(merged.arguments->jvm.back(), Argument("-DFabricMcEmu= net.minecraft.client.main.Main "));

  // The install names the game version as the merged version's base: its client jar ends the class path.
  merged.inherits_from = "1.21.1";
  // The merged id is the loader's, yet the jar's path is built from inherits_from, so the field
  // has to be set again after the merge, which cleared it. The checksum still comes from the
  // base's downloads, which the merge carried over.
  const auto download = client_jar_download(merged, "/h");
  EXPECT_EQ((*download)->path, fs::path("/h/versions/1.21.1/1.21.1.jar"));
  EXPECT_EQ((*download)->sha1, base.downloads->client.sha1);

  const auto resolved = resolve(merged, linux_platform());
  EXPECT_EQ(totals(resolved).entries, 64u);
  EXPECT_EQ(totals(resolved).bytes, 63820803u);
  EXPECT_EQ(resolved[0], entry("org.ow2.asm:asm:9.7.1", "org/ow2/asm/asm/9.7.1/asm-9.7.1.jar", false,
                               "https://maven.fabricmc.net/org/ow2/asm/asm/9.7.1/asm-9.7.1.jar",
                               "f0ed132a49244b042cd0e15702ab9f2ce3cc8436", 126093));
  // Neither checksum nor size is expected here: the profile gives only a base address for this
  // library. Its bytes are therefore not part of the total checked above.
  EXPECT_EQ(resolved[7],
            entry("net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar",
                  false, "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"));
  EXPECT_EQ(totals(resolve(merged, windows_platform())).bytes, 68615470u);
  const auto path = class_path(resolved, *client_jar_path("/h", *merged.inherits_from));
  EXPECT_EQ(path.back(), fs::path("/h/versions/1.21.1/1.21.1.jar"));
}

TEST(Merge, ProfileLibrariesReplaceTheirKeysAndArgumentsJoin) {
  // The keys here are org.ow2.asm:asm, x:y twice and org.lwjgl:lwjgl:natives-a, and they decide
  // what the profile replaces.
  VersionJson base = with_libraries(
      R"([{"name":"org.ow2.asm:asm:9.3"},{"name":"x:y:1"},{"name":"x:y:2"},{"name":"org.lwjgl:lwjgl:3:natives-a"}])");
  // The first list holds the game's arguments and the second the JVM's.
  base.arguments = Arguments{{Argument("--base-game")}, {Argument("-Dbase")}};
  base.type = "release";
  base.main_class = "Base";
  VersionJson profile = with_libraries(R"([{"name":"org.ow2.asm:asm:9.6"},{"name":"org.ow2.asm:asm:9.6"},)"
                                       R"({"name":"org.lwjgl:lwjgl:3:natives-b"}])");
  profile.id = "profile";
  profile.inherits_from = "v";
  profile.main_class = "Knot";

  VersionJson merged = merge_libraries(base, profile);
  // asm 9.3 gives way because the profile has its key. Repeats within one document are kept, as
  // with the two asm 9.6 and both x:y. natives-b does not replace natives-a, since the classifier
  // is part of the key.
  EXPECT_EQ(names_of(merged),
            (std::vector<std::string>{"org.ow2.asm:asm:9.6", "org.ow2.asm:asm:9.6", "org.lwjgl:lwjgl:3:natives-b",
                                      "x:y:1", "x:y:2", "org.lwjgl:lwjgl:3:natives-a"}));
  // The profile has no arguments yet, so the base's pass through unchanged. The type is likewise
  // the base's, because the profile sets none.
  EXPECT_EQ(merged.arguments, (Arguments{{Argument("--base-game")}, {Argument("-Dbase")}}));
  EXPECT_EQ(merged.main_class, "Knot");
  EXPECT_EQ(merged.type, "release");
  EXPECT_FALSE(merged.inherits_from);

  profile.arguments = Arguments{{Argument("--profile-game")}, {Argument("-Dprofile")}};
  merged = merge_libraries(base, profile);
  // Game and JVM arguments are joined separately, with the base's in front in each list.
  EXPECT_EQ(merged.arguments, (Arguments{{Argument("--base-game"), Argument("--profile-game")},
                                         {Argument("-Dbase"), Argument("-Dprofile")}}));
  // With arguments on one side only, that side's are used; with none on either side the field
  // stays unset and does not become two empty lists.
  base.arguments.reset();
  EXPECT_EQ(merge_libraries(base, profile).arguments, profile.arguments);
  profile.arguments.reset();
  EXPECT_FALSE(merge_libraries(base, profile).arguments);
}

// ---------------------------------------------------------------------------------------------------------------
// Natives.

class Natives : public ::testing::Test {
 protected:
  // The name also finds the jar among the fixtures. Passing false gives the same archive as a
  // class-path entry, which extract_natives has to leave alone.
  ResolvedLibrary archive(std::string_view name, bool native = true) {
    return ResolvedLibrary{std::nullopt, std::string(name), fs::path(KAVRO_TEST_FIXTURES) / "natives" / name, native};
  }
  // The folder lies several levels below the scratch folder and is not created here, so
  // extract_natives has to make the parents too. The depth also leaves room to notice a file that
  // lands one level up.
  fs::path folder() const { return dir / "instance/.kavro/natives"; }
  // Lists from the top of the scratch folder and not from the natives folder, so that a file
  // unpacked to a wrong place, such as "../escape.dll", would appear in the comparison. The sort
  // removes the dependence on directory order.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (!e.is_directory()) out.push_back(e.path().lexically_relative(dir.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test::ScratchDir dir;
};

TEST_F(Natives, OnlySafeFilesOutsideMetaInfAreUnpacked) {
  // natives-a.jar: META-INF/ and its manifest, lwjgl.dll, a folder entry x/, "../escape.dll", "/absolute.dll",
  // "..\back-escape.dll", META-INFO/kept.txt, linux/x64/liblwjgl.so, "META-INF\windows.sig", only-a.txt.
  // natives-b.jar: another lwjgl.dll and "sub\win.dll". The class-path jar between them is not unpacked.
  ASSERT_TRUE(
      extract_natives({archive("natives-a.jar"), archive("natives-a.jar", false), archive("natives-b.jar")}, folder()));
  // Entries that would leave the folder are skipped without failing the call. META-INF is matched
  // as a whole folder name, so META-INFO/kept.txt stays, while "META-INF\windows.sig" goes because
  // a backslash separates folders as a slash does. For the same reason "sub\win.dll" lands in a
  // folder named sub.
  EXPECT_EQ(files(), (std::vector<std::string>{
                         "instance/.kavro/natives/META-INFO/kept.txt",
                         "instance/.kavro/natives/linux/x64/liblwjgl.so",
                         "instance/.kavro/natives/lwjgl.dll",
                         "instance/.kavro/natives/only-a.txt",
                         "instance/.kavro/natives/sub/win.dll",
                     }));
  EXPECT_EQ(test::read_file(folder() / "lwjgl.dll"), "lwjgl from b");  // the later archive wins
  EXPECT_EQ(test::read_file(folder() / "sub/win.dll"), "backslash folder");
  EXPECT_EQ(fs::file_size(folder() / "linux/x64/liblwjgl.so"), 4004u);
  // Folder entries create nothing by themselves; folders appear only as parents of the files
  // written.
  EXPECT_FALSE(fs::exists(folder() / "x"));

  // The folder is not emptied first and a second run overwrites in place.
  test::write_file(folder() / "stale.dll", "old");
  // The earlier content is longer than the new one on purpose: overwriting without cutting the
  // file first would leave its tail behind the "a".
  test::write_file(folder() / "only-a.txt", "a much longer earlier content");
  ASSERT_TRUE(extract_natives({archive("natives-a.jar")}, folder()));
  EXPECT_EQ(test::read_file(folder() / "only-a.txt"), "a");
  // Only natives-a.jar was given this time, so its copy replaces the one that natives-b.jar had
  // left.
  EXPECT_EQ(test::read_file(folder() / "lwjgl.dll"), "lwjgl from a");
  EXPECT_TRUE(fs::exists(folder() / "stale.dll"));
}

TEST_F(Natives, Failures) {
  test::write_file(dir / "not-a-zip.jar", "plain text, no archive");
  test::write_file(dir / "blocker", "a file where the folder should be");
  // The paths decide these failures; the short names play no part in what is checked.
  const auto broken = ResolvedLibrary{std::nullopt, "b", dir / "not-a-zip.jar", true};
  const auto missing = ResolvedLibrary{std::nullopt, "m", dir / "absent.jar", true};

  auto no_archive = extract_natives({missing}, folder());
  ASSERT_FALSE(no_archive);
  EXPECT_EQ(no_archive.error().kind, ErrorKind::io);
  // The error names the archive that could not be opened, not the folder it was to be unpacked
  // into.
  EXPECT_EQ(no_archive.error().path(), (dir / "absent.jar").string());

  auto not_zip = extract_natives({broken}, folder());
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().display(), "archive error: invalid Zip archive: Not a zip archive");

  // The parent of this folder is a plain file, so the folder cannot be created. The error names
  // the folder that was asked for and not the file in its way.
  auto no_folder = extract_natives({archive("natives-a.jar")}, dir / "blocker/natives");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::io);
  EXPECT_EQ(no_folder.error().path(), (dir / "blocker/natives").string());

  // Unpacking is capped by the bytes the archive really produces (liblwjgl.so inflates from 26 to 4004 bytes).
  auto too_big = extract_natives({archive("natives-a.jar")}, folder(), 1000);
  ASSERT_FALSE(too_big);
  // The limit of 1000 lies between the 26 bytes stored for liblwjgl.so and the 4004 it unpacks to,
  // so a check of the stored size alone would let it through. The kind is archive here, while file
  // trouble in this test is io.
  EXPECT_EQ(too_big.error().kind, ErrorKind::archive);
  EXPECT_EQ(too_big.error().display(),
            "archive error: " + (fs::path(KAVRO_TEST_FIXTURES) / "natives/natives-a.jar").string() +
                " unpacks to more than 1000 bytes");

  // A target that is a folder already cannot be written.
  fs::remove(folder() / "lwjgl.dll");
  fs::create_directories(folder() / "lwjgl.dll");
  auto blocked = extract_natives({archive("natives-b.jar")}, folder());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::io);
  // Here the error names the single file that could not be written, since the archive and the
  // natives folder were both usable.
  EXPECT_EQ(blocked.error().path(), (folder() / "lwjgl.dll").string());
}

TEST(ContentFingerprint, CompactTriples) {
  // No entries give an empty array, not an empty text. Each entry becomes a JSON array of its two
  // texts and its flag, without spaces, in the order given. The quote in d"e is escaped in both
  // texts, so a name that contains one cannot end its string early and blur into the next field.
  EXPECT_EQ(content_fingerprint({}), "[]");
  EXPECT_EQ(content_fingerprint({{"modrinth:AANobbMI", "abc", true}, {"file:d\"e", "d\"e", false}}),
            R"([["modrinth:AANobbMI","abc",true],["file:d\"e","d\"e",false]])");
}

}  // namespace
}  // namespace kavro
