// The release as players get it, from the files the `package` target made (the ctest fixture builds it, signing
// the update package with a key made for this run): the Debian package's contents, lintian, its declared
// dependencies against what the program loads, its program opening the window to the page's first `bootstrap`,
// and self-update from kavro-driver to that program. Runs under xvfb-run.
//
// The packaged program has no test channel, so a test sees its start by what it does: it loads the accounts file,
// and a damaged one is moved aside (accounts.json.broken-<time>). The driver's own start does the same, so a test
// damages the file again once the driver has answered, before it hands over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/update.hpp"
#include "core/base/sanitize.hpp"
#include "core/json/json.hpp"
#include "support/driver_process.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_authority.hpp"
#include "tools/fakes/fakes_process.hpp"

extern char** environ;

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kReleaseDir = KAVRO_RELEASE_DIR;
const fs::path kKeyDir = KAVRO_RELEASE_KEY_DIR;
const std::string kVersion = KAVRO_RELEASE_VERSION;

fs::path deb_path() { return kReleaseDir / ("kavro_" + kVersion + "_amd64.deb"); }
fs::path zip_path() { return kReleaseDir / ("kavro_" + kVersion + "_linux-x86_64.zip"); }

std::string shell_word(const fs::path& path) { return "'" + path.string() + "'"; }

// Standard output of a shell command, and whether it exited with 0.
std::pair<std::string, bool> output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {out, false};
  std::array<char, 4096> buffer;
  while (const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
  return {out, ::pclose(pipe) == 0};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Package names in a Depends-style field: every alternative, without versions or architecture qualifiers.
std::vector<std::string> package_names(const std::string& field) {
  std::vector<std::string> names;
  std::string word;
  bool in_version = false;
  auto flush = [&] {
    const std::string name = trimmed(word.substr(0, word.find(':')));
    if (!name.empty()) names.push_back(name);
    word.clear();
  };
  for (const char c : field) {
    if (c == '(') in_version = true;
    if (!in_version && (c == ',' || c == '|'))
      flush();
    else if (!in_version)
      word += c;
    if (c == ')') in_version = false;
  }
  flush();
  return names;
}

// The environment of the test plus `extra`.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : extra) variables[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// Waits, without polling the disk, until `dir` holds a name starting with `prefix`.
// Whether the file is gone before the timeout: woken by the folder's deletes, never by sleeping.
bool wait_until_gone(const fs::path& file, std::chrono::milliseconds timeout) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, file.parent_path().c_str(), IN_DELETE | IN_MOVED_FROM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool gone = !fs::exists(file);
  while (!gone) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
    gone = !fs::exists(file);
  }
  ::close(watch);
  return gone;
}

bool wait_for_name(const fs::path& dir, std::string_view prefix, std::chrono::milliseconds timeout) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO);
  auto present = [&] {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
      if (entry.path().filename().string().starts_with(prefix)) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = present();
  while (!found) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    std::array<char, 4096> events;
    while (::read(watch, events.data(), events.size()) > 0) {
    }
    found = present();
  }
  ::close(watch);
  return found;
}

// A home folder whose damaged accounts file shows the page's first `bootstrap`, and the desktop's folders beside it.
struct WindowHome {
  test::ScratchDir scratch;
  fs::path home() const { return scratch / "home"; }
  WindowHome() {
    test::write_file(home() / "accounts.json", "{ damaged");
    fs::create_directories(scratch / "data");
    fs::create_directories(scratch / "config");
    fs::create_directories(scratch / "cache");
  }
  std::map<std::string, std::string> env() const {
    return {{"KAVRO_HOME", home().string()},
            {"XDG_DATA_HOME", (scratch / "data").string()},
            {"XDG_CONFIG_HOME", (scratch / "config").string()},
            {"XDG_CACHE_HOME", (scratch / "cache").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"NO_AT_BRIDGE", "1"}};
  }
  // Takes away the marks of starts so far and damages the accounts file again, so the next start shows.
  void damage_accounts_again() const {
    for (const auto& entry : fs::directory_iterator(home()))
      if (entry.path().filename().string().starts_with("accounts.json.broken-")) fs::remove(entry.path());
    test::write_file(home() / "accounts.json", "{ damaged");
  }
  bool bootstrapped(std::chrono::milliseconds timeout = 90s) const {
    return wait_for_name(home(), "accounts.json.broken-", timeout);
  }
};

// A program started with its standard error in a file; killed at scope end.
class Program {
 public:
  Program(const fs::path& exe, const std::map<std::string, std::string>& env, const fs::path& error_log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = exe.string();
    std::array<char*, 2> argv{program.data(), nullptr};
    std::vector<std::string> entries = environment_with(env);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }
  // Whether it still runs (a program that ended is reaped).
  bool running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

fs::path executable_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
}

// The release files and the Debian package unpacked once for the whole suite.
struct Release {
  test::ScratchDir dir;
  fs::path root() const { return dir / "root"; }
  std::string skip_reason;
};
Release* release = nullptr;

class ReleaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    release = new Release();
    ASSERT_TRUE(fs::is_regular_file(deb_path())) << deb_path() << ": build the `package` target";
    ASSERT_TRUE(fs::is_regular_file(zip_path())) << zip_path();
    ASSERT_TRUE(test::run_quietly("dpkg -x " + shell_word(deb_path()) + " " + shell_word(release->root())));
    if (!std::getenv("DISPLAY")) release->skip_reason = "no display: run under xvfb-run";
  }
  void TearDown() override {
    delete release;
    release = nullptr;
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ReleaseEnvironment);

TEST(DebianPackage, HoldsTheProgramItsMenuEntryIconAndDocumentsOnly) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(release->root()))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), release->root()).string());
  EXPECT_EQ(files,
            (std::set<std::string>{"usr/bin/kavro", "usr/share/applications/kavro.desktop",
                                   "usr/share/icons/hicolor/256x256/apps/kavro.png", "usr/share/doc/kavro/copyright",
                                   "usr/share/doc/kavro/changelog.gz", "usr/share/doc/kavro/AUTH_SETUP.md"}));
  const fs::path program = release->root() / "usr/bin/kavro";
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::others_exec);
  // The window tests' control channel is only in kavro-window-test.
  const std::string bytes = test::read_file(program);
  EXPECT_EQ(bytes.find("KAVRO_TEST_CONTROL"), std::string::npos);
  EXPECT_EQ(bytes.find("KAVRO_TEST_UPDATE"), std::string::npos);

  const std::string entry = test::read_file(release->root() / "usr/share/applications/kavro.desktop");
  for (const char* line : {"Exec=kavro\n", "Icon=kavro\n", "Type=Application\n", "Categories=Game;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;

  const auto [control, read] = output_of("dpkg-deb -f " + shell_word(deb_path()) + " Package Version Architecture");
  ASSERT_TRUE(read);
  EXPECT_EQ(control, "Package: kavro\nVersion: " + kVersion + "\nArchitecture: amd64\n");
}

TEST(DebianPackage, LintianReportsNoErrors) {
  if (!test::run_quietly("command -v lintian")) GTEST_SKIP() << "needs lintian";
  const auto [report, ran] = output_of("lintian --tag-display-limit 0 " + shell_word(deb_path()) + " 2>&1");
  std::vector<std::string> errors;
  for (const auto& line : lines_of(report)) {
    if (line.starts_with("E: "))
      errors.push_back(line);
    else
      std::printf("lintian: %s\n", line.c_str());
  }
  EXPECT_TRUE(errors.empty()) << report;
  EXPECT_TRUE(ran || !errors.empty()) << report;
}

// Every library the loader maps for the program belongs to a declared package or to one they depend on, so an
// installation with only the declared packages (and what they pull in) starts it.
TEST(DebianPackage, DeclaredDependenciesCoverEveryLibraryTheProgramLoads) {
  const auto [depends, read] = output_of("dpkg-deb -f " + shell_word(deb_path()) + " Depends");
  ASSERT_TRUE(read);
  const std::vector<std::string> declared = package_names(depends);
  ASSERT_FALSE(declared.empty());
  for (const char* library : {"libc6", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libzip4"})
    EXPECT_NE(std::find(declared.begin(), declared.end(), library), declared.end()) << library << " in " << depends;

  // What installing the declared packages brings: their dependencies and pre-dependencies, followed through the
  // installed packages (a virtual name reaches every package that provides it).
  const auto [database, listed] =
      output_of("dpkg-query -W -f='${Package}\\t${Provides}\\t${Pre-Depends}, ${Depends}\\n'");
  ASSERT_TRUE(listed);
  std::map<std::string, std::vector<std::string>> needs;
  std::map<std::string, std::vector<std::string>> providers;
  for (const auto& line : lines_of(database)) {
    std::istringstream fields(line);
    std::string name, provides, dependencies;
    std::getline(fields, name, '\t');
    std::getline(fields, provides, '\t');
    std::getline(fields, dependencies);
    needs[name] = package_names(dependencies);
    providers[name].push_back(name);
    for (const auto& virtual_name : package_names(provides)) providers[virtual_name].push_back(name);
  }
  std::set<std::string> brought;
  std::vector<std::string> next(declared.begin(), declared.end());
  while (!next.empty()) {
    const std::string name = next.back();
    next.pop_back();
    for (const auto& real : providers[name])
      if (brought.insert(real).second) next.insert(next.end(), needs[real].begin(), needs[real].end());
  }

  const auto [loaded, resolved] = output_of("ldd " + shell_word(release->root() / "usr/bin/kavro"));
  ASSERT_TRUE(resolved) << loaded;
  EXPECT_EQ(loaded.find("not found"), std::string::npos) << loaded;
  // dpkg records a file under the name its package ships, which on a merged /usr may differ from the loader's.
  std::vector<std::pair<std::string, std::vector<std::string>>> libraries;  // the loader's path, its candidates
  std::string candidates;
  for (const auto& line : lines_of(loaded)) {
    const auto arrow = line.find("=> ");
    std::string path = trimmed(arrow == std::string::npos ? line : line.substr(arrow + 3));
    path = path.substr(0, path.find(" ("));
    if (!path.starts_with('/')) continue;  // the kernel's vDSO
    std::vector<std::string> names = {path, fs::weakly_canonical(path).string(),
                                      path.starts_with("/usr/") ? path.substr(4) : "/usr" + path};
    for (const auto& name : names) candidates += " " + shell_word(name);
    libraries.emplace_back(path, std::move(names));
  }
  ASSERT_GT(libraries.size(), 20u) << loaded;
  // One query for all of them: it answers "package[, package…]: path" for each name it knows.
  std::map<std::string, std::vector<std::string>> owners;
  for (const auto& line : lines_of(output_of("dpkg-query -S" + candidates + " 2>/dev/null").first)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos || line.starts_with("diversion ")) continue;
    owners[line.substr(colon + 2)] = package_names(line.substr(0, colon));
  }
  for (const auto& [path, names] : libraries) {
    std::vector<std::string> held_by;
    for (const auto& name : names)
      if (owners.contains(name)) held_by = owners[name];
    EXPECT_FALSE(held_by.empty()) << "no package holds " << path;
    if (held_by.empty()) continue;
    EXPECT_TRUE(std::any_of(held_by.begin(), held_by.end(), [&](const auto& p) { return brought.contains(p); }))
        << path << " is in " << held_by.front() << ", which the declared packages do not bring";
  }
}

TEST(DebianPackage, ItsProgramOpensTheWindowToThePagesFirstBootstrap) {
  if (!release->skip_reason.empty()) GTEST_SKIP() << release->skip_reason;
  WindowHome home;
  Program program(release->root() / "usr/bin/kavro", home.env(), home.scratch / "stderr.log");
  ASSERT_GT(program.pid(), 0);
  EXPECT_TRUE(home.bootstrapped()) << test::read_file(home.scratch / "stderr.log");
  EXPECT_TRUE(program.running()) << test::read_file(home.scratch / "stderr.log");
}

TEST(UpdatePackage, HoldsTheSameProgramAtItsRootSignedByTheReleaseKey) {
  const auto [listing, listed] = output_of("unzip -Z1 " + shell_word(zip_path()));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listing, "kavro\n");
  const auto [program, extracted] = output_of("unzip -p " + shell_word(zip_path()) + " kavro");
  ASSERT_TRUE(extracted);
  EXPECT_TRUE(program == test::read_file(release->root() / "usr/bin/kavro")) << "the two programs differ";
  EXPECT_TRUE(
      test::run_quietly("minisign -V -p " + shell_word(kKeyDir / "release.pub") + " -m " + shell_word(zip_path())));
}

// ---- self-update from kavro-driver to the released program ----

// The update service over TLS, serving the release and copies of it damaged or signed by another key.
class SelfUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service = new Service();
    Service& s = *service;
#ifndef KAVRO_DRIVER_TRUSTS_TEST_UPDATES
    s.skip_reason = "kavro-driver was built without KAVRO_TEST_UPDATE_TRUST";
    return;
#endif
    if (!release->skip_reason.empty()) {
      s.skip_reason = release->skip_reason;
      return;
    }
    ASSERT_TRUE(test::make_test_authority(s.dir.path(), s.authority));
    ASSERT_TRUE(test::run_quietly("cd " + shell_word(s.dir.path()) + " && minisign -G -W -p other.pub -s other.key"));
    auto started =
        fakes::FakesProcess::start(fs::path(KAVRO_BUILD_DIR) / "kavro-fakes", s.dir / "fakes-home",
                                   {"--fixtures", (s.dir / "fixtures").string(), "--tls-cert",
                                    s.authority.certificate.string(), "--tls-key", s.authority.key.string()});
    ASSERT_TRUE(started) << started.error().display();
    s.fakes = std::move(*started);

    const std::string package = test::read_file(zip_path());
    const std::string signature = test::read_file(zip_path().string() + ".minisig");
    // Signed by the release key, so only the archive's own damage can refuse them.
    std::string flipped = package;
    flipped[flipped.size() / 2] ^= 0x40;
    const std::map<std::string, std::pair<std::string, std::string>> served = {
        {"release", {package, signature}},
        {"cut", {package.substr(0, package.size() / 2), s.sign(package.substr(0, package.size() / 2), "release")}},
        {"flipped", {flipped, s.sign(flipped, "release")}},
        {"foreign", {package, s.sign(package, "other")}},
    };
    for (const auto& [name, files] : served) {
      const std::string zip = name + ".zip";
      test::write_file(s.dir / "fixtures" / "update" / zip, files.first);
      json::Value platform =
          json::Object{{"url", s.fakes->base_url() + "/update/" + zip}, {"signature", base64_encode(files.second)}};
      json::Value manifest =
          json::Object{{"version", "1.2.0"}, {"platforms", json::Object{{"linux-x86_64", platform}}}};
      test::write_file(s.dir / "fixtures" / "update" / (name + ".json"), json::write_compact(manifest));
    }
  }
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
  }
  void SetUp() override {
    if (!service->skip_reason.empty()) GTEST_SKIP() << service->skip_reason;
    ASSERT_TRUE(service->fakes);
  }

  struct Service {
    test::ScratchDir dir;
    test::TestAuthority authority;
    std::unique_ptr<fakes::FakesProcess> fakes;
    std::string skip_reason;
    // A signature file made with the release key or the other one.
    std::string sign(const std::string& bytes, const std::string& key) {
      const fs::path data = dir / ("signed-" + std::to_string(signed_count++));
      test::write_file(data, bytes);
      const fs::path secret = key == "release" ? kKeyDir / "release.key" : dir / "other.key";
      EXPECT_TRUE(test::run_quietly("minisign -S -s " + shell_word(secret) + " -m " + shell_word(data)));
      return test::read_file(data.string() + ".minisig");
    }
    int signed_count = 0;
  };
  static inline Service* service = nullptr;

  test::DriverProcess::Options driver_options(const WindowHome& home, const std::string& manifest) {
    test::write_file(home.home() / "settings.json",
                     R"({"update_url": ")" + service->fakes->base_url() + "/update/" + manifest + R"("})");
    const auto window_env = home.env();
    std::vector<std::pair<std::string, std::string>> env(window_env.begin(), window_env.end());
    env.emplace_back("KAVRO_TEST_UPDATE_CA", service->authority.authority.string());
    env.emplace_back("KAVRO_TEST_UPDATE_PUBLIC_KEY", base64_encode(test::read_file(kKeyDir / "release.pub")));
    return {home.home(), {"--page=instances"}, env};
  }
};

TEST_F(SelfUpdate, TheReleasedProgramTakesOverFromItsStagedFolderAndItsPageBootstraps) {
  WindowHome home;
  test::DriverProcess driver(driver_options(home, "release.json"));
  const json::Value checked = driver.call(1, "update_check");
  ASSERT_NE(checked.find("result"), nullptr) << json::write_compact(checked);
  EXPECT_EQ(json::write_compact(*checked.find("result")->find("available")), R"("1.2.0")");
  home.damage_accounts_again();
  driver.send(R"({"id":2,"cmd":"update_install","args":{}})");
  EXPECT_TRUE(home.bootstrapped());
  const fs::path staged = home.home() / "updates" / "1.2.0" / "kavro";
  EXPECT_EQ(executable_of(driver.pid()), staged);
  EXPECT_TRUE(test::read_file(staged) == test::read_file(release->root() / "usr/bin/kavro"));
  EXPECT_FALSE(fs::exists(staged.parent_path() / kHandingOverMark)) << "its window took the hand-over mark back";
}

TEST_F(SelfUpdate, TheAcceptedUpdateRunsAgainWhenTheInstalledProgramStarts) {
  WindowHome home;
  {
    test::DriverProcess driver(driver_options(home, "release.json"));
    ASSERT_NE(driver.call(1, "update_check").find("result"), nullptr);
    home.damage_accounts_again();
    driver.send(R"({"id":2,"cmd":"update_install","args":{}})");
    ASSERT_TRUE(home.bootstrapped());
    // Its start reads the accounts before its window takes the hand-over mark back: end it only after that.
    ASSERT_TRUE(wait_until_gone(home.home() / "updates" / "1.2.0" / kHandingOverMark, 90s));
  }  // the handed-over program is ended with the driver's process
  home.damage_accounts_again();

  // Started from where the Debian package put it, the program hands over to the staged release once: that
  // release's program is the same build, older than the folder it was staged under, and does not hand over again.
  Program program(release->root() / "usr/bin/kavro", home.env(), home.scratch / "stderr.log");
  ASSERT_GT(program.pid(), 0);
  EXPECT_TRUE(home.bootstrapped()) << test::read_file(home.scratch / "stderr.log");
  EXPECT_TRUE(program.running()) << test::read_file(home.scratch / "stderr.log");
  EXPECT_EQ(executable_of(program.pid()), home.home() / "updates" / "1.2.0" / "kavro");
  // The mark goes once the release's window is up, which follows its start's read of the accounts.
  EXPECT_TRUE(wait_until_gone(home.home() / "updates" / "1.2.0" / kHandingOverMark, 90s));
}

TEST_F(SelfUpdate, ADamagedOrWronglySignedReleaseIsRefusedAndTheRunningProgramGoesOn) {
  struct Case {
    std::string manifest;
    std::vector<std::string> reasons;  // any one of them
  };
  // Where the flipped byte lands in the compressed program depends on the build: the inflater may refuse the
  // stream, or the stream may decode to more than the entry declares. Both refuse the damaged entry by name.
  const std::vector<Case> cases = {
      {"cut.json", {"the package is not a zip archive"}},
      {"flipped.json",
       {"the package entry kavro cannot be read", "the package entry kavro unpacks to more than it declares"}},
      {"foreign.json", {"the signature was made with key "}},
  };
  for (const auto& c : cases) {
    WindowHome home;
    test::DriverProcess driver(driver_options(home, c.manifest));
    const json::Value answer = driver.call(1, "update_install");
    ASSERT_NE(answer.find("error"), nullptr) << c.manifest << ": " << json::write_compact(answer);
    EXPECT_EQ(*answer.find("error")->find("kind")->as_str(), "network") << c.manifest;
    const std::string message(*answer.find("error")->find("message")->as_str());
    EXPECT_TRUE(std::ranges::any_of(c.reasons, [&](const std::string& r) { return message.contains("failed: " + r); }))
        << c.manifest << ": " << message;
    // The driver still runs as itself and answers; nothing of the release was left in its home.
    EXPECT_EQ(executable_of(driver.pid()), fs::path(KAVRO_BUILD_DIR) / "kavro-driver") << c.manifest;
    EXPECT_NE(driver.call(2, "bootstrap").find("result"), nullptr) << c.manifest;
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.home() / "updates", ec) || ec) << c.manifest;
    driver.close_input();
    EXPECT_EQ(driver.wait(), 0) << c.manifest << ": " << driver.error_output();
  }
}

}  // namespace
}  // namespace kavro
