/*
 * Checks how Java installations are recognised, from a version string's major number up to a whole
 * search. The search tests build small Java homes in a scratch folder, turn an environment and a
 * home folder into a JavaSearch with java_search, and hand that to find_java_installations with
 * the same platform; the order of the resulting rows is part of what is checked. The last test
 * searches the real machine instead and skips itself where the JDK it expects is absent.
 */
#include "core/game/java.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/platform/platform.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JavaInstallation and outside the unnamed one below.
void PrintTo(const JavaInstallation& java, std::ostream* out) {
  *out << "{" << java.path << ", " << java.major << ", " << java.version << ", " << java.source << "}";
}

namespace {

namespace fs = std::filesystem;

TEST(JavaVersion, MajorNumbers) {
  // A leading 1 hands the decision to the second number: "1.8.0_292" gives 8, while "1" and "1."
  // have no second number and give nothing. A part has to be numeric as a whole, so "17a.1" fails.
  // 4294967295 is the largest 32-bit value; one more is refused, not wrapped to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"17.0.1", 17},
      {"21", 21},
      {"11.0.2+9", 11},
      {"1.8.0_292", 8},
      {"1.8", 8},
      {"25-ea", 25},
      {"0", 0},
      {"1", std::nullopt},
      {"1.", std::nullopt},
      {".17", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.x", std::nullopt},
      {"4294967296", std::nullopt},
      {"4294967295", 4294967295u},
      {"-17", std::nullopt},
      {"17a.1", std::nullopt},
      {"1_8", 8},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(parse_java_major(text), major) << text;
}

TEST(JavaVersion, ReleaseFile) {
  test::ScratchDir dir;
  // Quotes around the value and a carriage return after it are dropped, and quotes are optional.
  // The key has to start its line, so a leading space hides it.
  const std::vector<std::pair<std::string, std::optional<JavaRelease>>> cases = {
      {"IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"1.8.0_392\"\n", JavaRelease{8, "1.8.0_392"}},
      {"JAVA_VERSION=\"21.0.2\"\r\nOS_NAME=\"Linux\"\r\n", JavaRelease{21, "21.0.2"}},
      {"JAVA_VERSION=21", JavaRelease{21, "21"}},
      {"JAVA_VERSION=JAVA_VERSION=\"\"17.0.1\"\"", JavaRelease{17, "17.0.1"}},
      {"OS_NAME=\"Linux\"\n", std::nullopt},
      {"JAVA_VERSION=\"abc\"\nJAVA_VERSION=\"17\"\n", std::nullopt},  // the first such line decides
      {" JAVA_VERSION=\"17\"\n", std::nullopt},
      {"", std::nullopt},
      {"JAVA_VERSION=\"17\xff\"\n", std::nullopt},  // not text
  };
  int n = 0;
  for (const auto& [content, release] : cases) {
    // A numbered home for each case keeps one case's release file from answering for another.
    const fs::path home = dir / std::to_string(n++);
    test::write_file(home / "release", content);
    EXPECT_EQ(read_java_release(home), release) << content;
  }
  EXPECT_EQ(read_java_release(dir / "absent"), std::nullopt);
  // A folder named release has to read as no release, without an exception.
  fs::create_directories(dir / "folder/release");
  EXPECT_EQ(read_java_release(dir / "folder"), std::nullopt);
}

TEST(JavaPlaces, RuntimeFolderAndExecutable) {
  EXPECT_EQ(*runtime_dir("/h", "jre-legacy"), fs::path("/h/runtimes/jre-legacy"));
  // Names that are empty, climb up or hold a separator give no folder, so a result lies directly
  // under runtimes.
  for (const std::string name : {"", "..", "../x", "a/b"}) EXPECT_FALSE(runtime_dir("/h", name)) << name;
  EXPECT_EQ(java_executable("/j", windows_platform()), fs::path("/j/bin/javaw.exe"));
  EXPECT_EQ(java_executable("/j", linux_platform()), fs::path("/j/bin/java"));
}

// A Java home with a release file and, unless told otherwise, an executable.
void make_java(const fs::path& home, std::string_view version, std::string_view executable = "java") {
  test::write_file(home / "release", "JAVA_VERSION=\"" + std::string(version) + "\"\n");
  if (!executable.empty()) test::write_file(home / "bin" / executable, "#!/bin/sh\n");
}

TEST(JavaSearchLinux, EachInstallationOnceInSearchOrder) {
  test::ScratchDir dir;
  const fs::path jvm = dir / "jvm";
  make_java(jvm / "jdk-17", "17.0.15");
  // The target is relative and resolves against jvm, giving one JDK two names for the duplicate
  // check.
  fs::create_directory_symlink("jdk-17", jvm / "jdk-17-alias");
  make_java(jvm / "jdk-8", "1.8.0_392");
  make_java(jvm / "no-version", "abc");
  make_java(jvm / "no-executable", "21", "");
  make_java(jvm / "zulu.jdk/Contents/Home", "21.0.2");
  test::write_file(jvm / "a-file", "not a Java");
  make_java(dir / "other/jdk-22", "22.0.1");
  fs::create_directories(dir / "bin1");
  fs::create_directories(dir / "bin2");
  // jdk-22 can be reached only through this link, since its folder is not among those searched;
  // the bin2 link leads to the JDK that JAVA_HOME already gave and must add no row.
  fs::create_symlink(dir / "other/jdk-22/bin/java", dir / "bin1/java");
  fs::create_symlink(jvm / "jdk-17/bin/java", dir / "bin2/java");
  make_java(dir / "home/runtimes/java-runtime-gamma", "17.0.8");

  const fs::path home = dir / "home";
  // The doubled colon makes an empty PATH entry, which is dropped, while /nowhere stays in the
  // list although nothing is found there.
  const auto env = fixed_env({{"JAVA_HOME", (jvm / "jdk-17-alias").string()},
                              {"PATH", (dir / "bin1").string() + "::" + (dir / "bin2").string() + ":/nowhere"}});
  JavaSearch search = java_search(linux_platform(), env, home);
  EXPECT_EQ(search.java_home, jvm / "jdk-17-alias");
  EXPECT_EQ(search.path_dirs, (std::vector<fs::path>{dir / "bin1", dir / "bin2", "/nowhere"}));
  EXPECT_EQ(search.runtimes, home / "runtimes");
  EXPECT_EQ(search.folders, linux_platform().java_search_folders);
  // Replacing the platform's folders keeps JDKs installed on the machine out of the rows; the
  // missing folder must be passed over quietly.
  search.folders = {jvm, dir / "missing"};

  const auto rows = find_java_installations(search, linux_platform());
  // One row from JAVA_HOME, two from jvm, one from the PATH and one from runtimes. The alias's
  // twin, no-version, no-executable and a-file drop out.
  ASSERT_EQ(rows.size(), 5u);
  // JAVA_HOME first, with its own spelling as the source; the same JDK under its real name is not listed again.
  EXPECT_EQ(rows[0], (JavaInstallation{jvm / "jdk-17-alias/bin/java", 17, "17.0.15", (jvm / "jdk-17-alias").string()}));
  // The folder's entries in the system's order.
  std::vector<JavaInstallation> listed(rows.begin() + 1, rows.begin() + 3);
  // Directory order is unspecified, so these two rows are sorted by major, 8 before 21, to be
  // comparable.
  std::sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.major < b.major; });
  EXPECT_EQ(listed[0], (JavaInstallation{jvm / "jdk-8/bin/java", 8, "1.8.0_392", (jvm / "jdk-8").string()}));
  EXPECT_EQ(listed[1], (JavaInstallation{jvm / "zulu.jdk/Contents/Home/bin/java", 21, "21.0.2",
                                         (jvm / "zulu.jdk/Contents/Home").string()}));
  // Through the PATH: the link is followed to the Java home behind it.
  EXPECT_EQ(rows[3], (JavaInstallation{dir / "other/jdk-22/bin/java", 22, "22.0.1", (dir / "other/jdk-22").string()}));
  // The launcher's own runtimes last.
  EXPECT_EQ(rows[4], (JavaInstallation{home / "runtimes/java-runtime-gamma/bin/java", 17, "17.0.8",
                                       (home / "runtimes/java-runtime-gamma").string()}));

  EXPECT_EQ(java_installations_json({rows[0]}), R"([{"path":")" + (jvm / "jdk-17-alias/bin/java").string() +
                                                    R"(","major":17,"version":"17.0.15","source":")" +
                                                    (jvm / "jdk-17-alias").string() + R"("}])");
  EXPECT_EQ(java_installations_json({}), "[]");
}

TEST(JavaSearchWindows, JavaHomeThenVendorFolders) {
  test::ScratchDir dir;
  const fs::path files = dir / "Program Files";
  make_java(files / "Eclipse Adoptium/jdk-21.0.2.13-hotspot", "21.0.2", "javaw.exe");
  make_java(files / "Java/jre1.8.0_392", "1.8.0_392", "javaw.exe");
  make_java(files / "Java/jdk-17-linux-style", "17", "java");  // no javaw.exe
  make_java(dir / "Program Files (x86)/Zulu/zulu-8", "1.8.0_382", "javaw.exe");

  // No variables and no folders: nothing. An empty JAVA_HOME is no place either.
  EXPECT_TRUE(find_java_installations(java_search(windows_platform(), fixed_env({}), dir / "home"), windows_platform())
                  .empty());
  EXPECT_FALSE(java_search(windows_platform(), fixed_env({{"JAVA_HOME", ""}}), dir / "home").java_home);

  const auto env = fixed_env({{"ProgramFiles", files.string()},
                              {"ProgramFiles(x86)", (dir / "Program Files (x86)").string()},
                              {"JAVA_HOME", (files / "Java/jre1.8.0_392").string()},
                              {"PATH", (files / "Java/jdk-17-linux-style/bin").string()}});
  const JavaSearch search = java_search(windows_platform(), env, dir / "home");
  // PATH is set above, yet on Windows it gives no folders to search, and there is no runtimes
  // folder.
  EXPECT_TRUE(search.path_dirs.empty());
  EXPECT_FALSE(search.runtimes);
  // Indexes 0 and 5 lie under ProgramFiles and 9 under ProgramFiles(x86), so the first variable's
  // folders come first; the row order below depends on it.
  ASSERT_EQ(search.folders.size(), 12u);
  EXPECT_EQ(search.folders[0], files / "Java");
  EXPECT_EQ(search.folders[5], files / "Amazon Corretto");
  EXPECT_EQ(search.folders[9], dir / "Program Files (x86)/Zulu");

  const auto rows = find_java_installations(search, windows_platform());
  // The JRE named by JAVA_HOME comes first and is not repeated when its vendor folder is read; the
  // home without javaw.exe is left out.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (JavaInstallation{files / "Java/jre1.8.0_392/bin/javaw.exe", 8, "1.8.0_392",
                                       (files / "Java/jre1.8.0_392").string()}));
  EXPECT_EQ(rows[1].path, files / "Eclipse Adoptium/jdk-21.0.2.13-hotspot/bin/javaw.exe");
  EXPECT_EQ(rows[1].major, 21u);
  EXPECT_EQ(rows[2].path, dir / "Program Files (x86)/Zulu/zulu-8/bin/javaw.exe");
  EXPECT_EQ(rows[2].version, "1.8.0_382");
}

TEST(JavaSearchLinux, ThisMachine) {
  const fs::path openjdk = "/usr/lib/jvm/java-17-openjdk-amd64";
  if (!fs::exists(openjdk / "release")) GTEST_SKIP() << "no OpenJDK 17 in /usr/lib/jvm";
  test::ScratchDir home;
  // The environment is the real one, but the empty scratch home keeps a user's own launcher
  // runtimes out.
  const auto rows =
      find_java_installations(java_search(linux_platform(), process_env(), home.path()), linux_platform());

  std::map<fs::path, int> seen;
  for (const JavaInstallation& row : rows) {
    EXPECT_TRUE(fs::exists(row.path)) << row.path;
    // Canonical paths resolve links, so two rows that reach one executable by different names
    // would count as 2.
    ++seen[fs::canonical(row.path)];
  }
  for (const auto& [path, count] : seen) EXPECT_EQ(count, 1) << path;

  // Every JDK folder of /usr/lib/jvm with a release file is found once, aliases and the PATH's java included.
  for (const auto& entry : fs::directory_iterator("/usr/lib/jvm")) {
    const auto release = read_java_release(entry.path());
    if (!release || !fs::exists(entry.path() / "bin/java")) continue;
    EXPECT_EQ(seen.count(fs::canonical(entry.path() / "bin/java")), 1u) << entry.path();
  }
  const auto jdk17 = std::find_if(rows.begin(), rows.end(), [&](const JavaInstallation& row) {
    // The row may carry an alias's spelling, so only canonical paths can be compared.
    return fs::canonical(row.path) == fs::canonical(openjdk / "bin/java");
  });
  ASSERT_NE(jdk17, rows.end());
  EXPECT_EQ(jdk17->major, 17u);
  EXPECT_TRUE(jdk17->version.starts_with("17."));
}

}  // namespace
}  // namespace kavro
