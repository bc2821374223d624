// Self-update pieces that need no network: versions, release manifests, minisign signatures made by the minisign
// tool, the updater's refusals, and unpacking a package for the hand-over.
#include "core/app/update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "core/base/clock.hpp"
#include "core/base/random.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/zip.hpp"
#include "core/net/http.hpp"
#include "support/archives.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KAVRO_TEST_FIXTURES) / "update";

std::string fixture(std::string_view name) { return test::read_file(kFixtures / name); }
// The whole key file, its comment line included, is encoded once more, because the parser takes
// the file as Base64 text and not the bare key line inside it.
std::string trusted_key() { return base64_encode(fixture("trusted.pub")); }

TEST(UpdateVersions, SemanticVersionPrecedence) {
  struct Case {
    std::string a, b;
    // The sign of a compared with b; none when either text is not a full semantic version, so a
    // malformed version is not mistaken for an equal or older one.
    std::optional<int> expected;
  };
  // Numbers compare by value, so 1.2.0 is below 1.10.0 and beta.11 is above beta.2, where text
  // order would say the opposite. A leading v and build metadata do not count, a pre-release ranks
  // below its release, and a numeric identifier ranks below a word. A missing part, a leading zero
  // or an empty pre-release makes the text no version.
  const std::vector<Case> cases = {
      {"1.0.1", "1.0.0", 1},
      {"1.0.0", "1.0.0", 0},
      {"v1.2.0", "1.10.0", -1},
      {"2.0.0", "10.0.0", -1},
      {"1.0.0-beta.2", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.11", "1.0.0-beta.2", 1},
      {"1.0.0-2", "1.0.0-alpha", -1},
      {"1.0.0+build.7", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt},
      {"01.0.0", "1.0.0", std::nullopt},
      {"1.0.0-", "1.0.0", std::nullopt},
      {"latest", "1.0.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateManifest, ThePlatformEntryOrTheTopLevelPackage) {
  // The Windows entry comes first, so a parser that took the first platform listed would return
  // the wrong address and signature.
  auto platforms = parse_release_manifest(
      R"({"version":"1.2.0","notes":"Faster installs","pub_date":"2025-01-01T00:00:00Z","platforms":{
         "windows-x86_64":{"url":"https://x/win.exe","signature":"w"},
         "linux-x86_64":{"url":"https://x/kavro-1.2.0.zip","signature":"s"}}})");
  ASSERT_TRUE(platforms) << platforms.error().display();
  EXPECT_EQ(platforms->version, "1.2.0");
  EXPECT_EQ(platforms->notes, "Faster installs");
  EXPECT_EQ(platforms->url, "https://x/kavro-1.2.0.zip");
  EXPECT_EQ(platforms->signature, "s");

  // With no platforms object the address and signature are read from the top level. A null in
  // notes counts as no notes and does not spoil the manifest.
  auto direct = parse_release_manifest(R"({"version":"1.3.0","url":"https://x/p.zip","signature":"t","notes":null})");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->notes, std::nullopt);
  EXPECT_EQ(direct->url, "https://x/p.zip");

  // Each manifest lacks one thing, and the reason names it. A manifest that lists platforms but
  // not linux-x86_64 is refused, and so is an entry for this platform without its signature.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[]", "the manifest is not a JSON object"},
      {R"({"url":"u","signature":"s"})", "the manifest has no text `version`"},
      {R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the manifest has no release for the platform linux-x86_64"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the manifest has no text `signature` for linux-x86_64"},
  };
  for (const auto& [text, reason] : refused) {
    const auto manifest = parse_release_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind, ErrorKind::invalid) << text;
    EXPECT_EQ(manifest.error().display(), reason) << text;
  }
  // Only the start of the message is fixed here; what follows it is the JSON parser's own wording.
  EXPECT_TRUE(parse_release_manifest("{").error().display().starts_with("the manifest is not JSON: "));
}

TEST(Minisign, BothSignatureFormsOfTheTrustedKeyVerify) {
  const auto key = parse_minisign_public_key(trusted_key());
  ASSERT_TRUE(key) << key.error().display();
  const std::string package = fixture("package.bin");
  // Two signature files in two encodings give four combinations, and all must verify against the
  // same package. The prehashed flag has to follow the file, since it decides whether the
  // signature covers a hash of the package or the package itself.
  for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
    const std::string file = fixture(name);
    // Manifests carry the signature file in Base64; the plain file text is read as well.
    for (const std::string& form : {base64_encode(file), file}) {
      const auto signature = parse_minisign_signature(form);
      ASSERT_TRUE(signature) << name << ": " << signature.error().display();
      EXPECT_EQ(signature->prehashed, std::string_view(name) == "prehashed.minisig");
      EXPECT_EQ(signature->trusted_comment, "kavro 1.2.0");
      EXPECT_TRUE(verify_minisign(*key, *signature, package)) << name;
    }
  }
}

TEST(Minisign, TamperedDataOtherKeysAndEditedCommentsAreRefused) {
  const auto key = *parse_minisign_public_key(trusted_key());
  const std::string package = fixture("package.bin");
  const auto signature = *parse_minisign_signature(fixture("prehashed.minisig"));

  std::string tampered = package;
  // One flipped bit in the first byte is enough to break the match, and below one extra byte at
  // the end is too, so both changed and appended data are caught.
  tampered[0] ^= 1;
  EXPECT_EQ(verify_minisign(key, signature, tampered).error().display(), "the signature does not match the package");
  EXPECT_EQ(verify_minisign(key, *parse_minisign_signature(fixture("legacy.minisig")), package + "x").error().display(),
            "the signature does not match the package");

  // A signature from another key is reported by key id, naming the signer's key and then the
  // trusted one, which tells a changed signing key apart from a damaged package.
  const auto other = verify_minisign(key, *parse_minisign_signature(fixture("other-key.minisig")), package);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().display().starts_with("the signature was made with key ")) << other.error().display();
  EXPECT_NE(other.error().display().find(minisign_key_id_text(key.key_id)), std::string::npos);

  // Same key id, different key: the id alone proves nothing.
  MinisignKey impostor = key;
  impostor.public_key[0] ^= 1;
  EXPECT_FALSE(verify_minisign(impostor, signature, package));

  MinisignSignature edited = signature;
  // The signature over the package is still valid here. Only minisign's second, global signature
  // covers the trusted comment, so the edit is reported with its own message and not as a package
  // mismatch.
  edited.trusted_comment = "kavro 9.9.9";
  EXPECT_EQ(verify_minisign(key, edited, package).error().display(), "the signature's trusted comment does not match");
}

TEST(Minisign, MalformedKeysAndSignaturesAreReported) {
  // The three keys fail one step later each time: the text is not Base64, then it decodes to a
  // single line where a key file needs two, then the second line decodes to 4 bytes that begin
  // with "Ed" but fall short of the 42 of a minisign public key.
  EXPECT_EQ(parse_minisign_public_key("not base64!").error().display(), "the public key is not Base64 text");
  EXPECT_EQ(parse_minisign_public_key(base64_encode("just one line\n")).error().display(),
            "the public key is not a minisign key file");
  EXPECT_EQ(parse_minisign_public_key(base64_encode("untrusted comment: x\nRWQAAA==\n")).error().display(),
            "the public key is not a minisign Ed25519 key");
  std::string file = fixture("prehashed.minisig");
  EXPECT_EQ(parse_minisign_signature("garbage").error().display(), "the signature is not a minisign signature");
  std::string unknown = file;
  const auto line = unknown.find('\n') + 1;
  // Four Base64 characters hold three bytes, so this replaces the two algorithm bytes and the
  // first byte of the key id. The length stays the same, which leaves the algorithm as the first
  // thing wrong.
  unknown.replace(line, 4, "RXXX");  // algorithm bytes that are neither "Ed" nor "ED"
  EXPECT_EQ(parse_minisign_signature(unknown).error().display(), "the signature uses an unknown algorithm");
  // Searching from size - 2 steps over the newline that ends the file and finds the one before the
  // last line, so the cut drops exactly that line.
  EXPECT_FALSE(parse_minisign_signature(file.substr(0, file.rfind('\n', file.size() - 2))));  // no global signature
}

TEST(Updater, AddressesAndKeysAreCheckedWhenItIsBuilt) {
  UpdaterOptions options{trusted_key()};
  // Spaces and line breaks around the address are trimmed before it is parsed, and the endpoint is
  // stored in its trimmed form.
  auto built = build_updater("  https://updates.example.com/kavro/latest.json \n", options);
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->endpoint, "https://updates.example.com/kavro/latest.json");

  struct Case {
    std::string address;
    std::string key;
    std::string message;
  };
  // Each case spoils either the address or the key and keeps the other good, so the message can
  // have only one cause. Plain http is refused for the endpoint even on a loopback address. The
  // key AAAA is proper Base64, so it gets past decoding and fails as a key file.
  const std::vector<Case> cases = {
      {"", trusted_key(), "The update URL is not valid: relative URL without a base"},
      {"   ", trusted_key(), "The update URL is not valid: relative URL without a base"},
      {"updates.example.com/latest.json", trusted_key(), "The update URL is not valid: relative URL without a base"},
      {"https://", trusted_key(), "The update URL is not valid: empty host"},
      {"http://updates.example.com/latest.json", trusted_key(), "Updater: the update endpoint must use https"},
      {"http://127.0.0.1:8080/latest.json", trusted_key(), "Updater: the update endpoint must use https"},
      {"https://updates.example.com/latest.json", "", "Updater: no update public key is built into this program"},
      {"https://updates.example.com/latest.json", "AAAA", "Updater: the public key is not a minisign key file"},
  };
  for (const auto& c : cases) {
    auto refused = build_updater(c.address, UpdaterOptions{c.key});
    ASSERT_FALSE(refused) << c.address;
    EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
    EXPECT_EQ(refused.error().display(), c.message) << c.address;
  }
}

TEST(Updater, APackageAddressWithoutHttpsIsNeverFetched) {
  const auto clock = std::make_shared<ManualClock>();
  HttpClientOptions options;
  options.clock = clock;
  const auto client = build_http_client(options);
  const std::string endpoint = "https://127.0.0.1:1/latest.json";
  // The endpoint itself uses https and the key is the real one, so building succeeds and the
  // refusals below come from the release alone.
  const auto updater = *build_updater(endpoint, UpdaterOptions{trusted_key()});
  // Failures name the update address, not the package's.
  auto refused = [&](const UpdateRelease& release) -> std::string {
    const auto package = download_verified_package(*client, updater, release);
    // An unexpected success turns into text, so the comparison in the caller fails with a readable
    // value in place of an error that does not exist.
    if (package) return "(downloaded)";
    EXPECT_EQ(package.error().kind, ErrorKind::network);
    EXPECT_EQ(package.error().target, endpoint);
    return package.error().detail;
  };
  // The signature is a real one, which leaves the address as the only ground for refusal. A
  // loopback http address and a remote one are both turned down, but with different reasons.
  UpdateRelease release{"1.2.0", std::nullopt, "http://127.0.0.1:1/p.zip", base64_encode(fixture("prehashed.minisig"))};
  EXPECT_EQ(refused(release), "the address does not use https");
  release.url = "http://updates.example.com/p.zip";
  EXPECT_EQ(refused(release), "plain http is allowed only to a loopback address");
  // With the address now acceptable, the signature has to be parsed before the download starts;
  // otherwise the detail would be a connection failure and not the malformed signature.
  release.url = "https://127.0.0.1:1/p.zip";
  release.signature = "garbage";
  EXPECT_EQ(refused(release), "the signature is not a minisign signature");
  EXPECT_EQ(clock->slept(), std::chrono::nanoseconds(0));  // refused before any send
}

// ---- staging ----

mode_t mode_of(const fs::path& path) {
  // Zeroed first, so a path that cannot be examined yields mode 0, which matches none of the
  // expected modes.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type and the set-id and sticky bits, leaving the nine permission bits
  // to compare with values such as 0755.
  return info.st_mode & 0777;
}

TEST(UpdateStaging, APackageIsUnpackedBesideEarlierCopiesAndItsProgramMadeExecutable) {
  test::ScratchDir dir;
  const fs::path updates = dir / "updates";
  // Staging a version that already has a folder must replace the folder, not merge into it: a
  // leftover file would be part of a release that its package does not contain.
  test::write_file(updates / "1.2.0" / "stale.txt", "from an earlier attempt");
  auto program = stage_update_package(fixture("package-ok.zip"), updates, "1.2.0");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, updates / "1.2.0" / "kavro");
  // The program and the helper under bin must be executable, while the resource file stays plain
  // at 0644.
  EXPECT_EQ(mode_of(*program), 0755u);
  EXPECT_EQ(mode_of(updates / "1.2.0" / "bin" / "helper"), 0755u);
  EXPECT_EQ(mode_of(updates / "1.2.0" / "resources" / "versions.json"), 0644u);
  EXPECT_EQ(test::read_file(updates / "1.2.0" / "resources" / "versions.json"), "{}\n");
  EXPECT_FALSE(fs::exists(updates / "1.2.0" / "stale.txt"));
  // One entry, the finished 1.2.0 folder, proves that the temporary folder used for unpacking was
  // renamed or removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(updates), fs::directory_iterator()), 1);  // no staging folder left
}

TEST(UpdateStaging, UnsafePackagesAreRefusedAndLeaveNothingBehind) {
  struct Case {
    std::string package;
    std::string version;
    // The most bytes the package may unpack to. The cases use 1 MiB, well above what the fixtures
    // need, except for the one that tests the cap itself with 100.
    std::uint64_t max_bytes;
    std::string reason;
  };
  // The entries cover what a package may not hold (a link, a path that climbs out, no program at
  // the root, too many bytes, not a zip) and what a version may not be. A version becomes a folder
  // name, so ../1.2.0 would land outside the updates folder and .hidden would start with a dot.
  const std::vector<Case> cases = {
      {fixture("package-link.zip"), "1.2.0", 1u << 20, "the package entry resources/passwd is not a plain file"},
      {fixture("package-climb.zip"), "1.2.0", 1u << 20, "the package entry ../outside.txt leaves its folder"},
      {fixture("package-no-program.zip"), "1.2.0", 1u << 20, "the package has no program `kavro` at its root"},
      {fixture("package-ok.zip"), "1.2.0", 100, "the package unpacks to more than 100 bytes"},
      {"not a zip", "1.2.0", 1u << 20, "the package is not a zip archive"},
      {fixture("package-ok.zip"), "../1.2.0", 1u << 20, "the version ../1.2.0 cannot name a folder"},
      {fixture("package-ok.zip"), ".hidden", 1u << 20, "the version .hidden cannot name a folder"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    const fs::path updates = dir / "updates";
    auto staged = stage_update_package(c.package, updates, c.version, c.max_bytes);
    ASSERT_FALSE(staged) << c.reason;
    EXPECT_EQ(staged.error(), c.reason);
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
    // A refusal may come before or after the updates folder is made, so both outcomes pass. The
    // existence test has to come first, because is_empty throws on a missing path.
    EXPECT_TRUE(!fs::exists(updates) || fs::is_empty(updates)) << c.reason;
  }
}

// A package whose program is `size` zero bytes: it deflates to a thousandth of that.
std::string zeros_package(const fs::path& dir, std::size_t size) {
  auto writer = ZipWriter::create(dir / "zeros.zip");
  EXPECT_TRUE(writer);
  EXPECT_TRUE(writer->add_bytes("kavro", std::string(size, '\0')));
  // The archive is read back only after the commit, which uses up the writer.
  EXPECT_TRUE(std::move(*writer).commit());
  return test::read_file(dir / "zeros.zip");
}

// The package with its program's declared size (local header and central directory) set to `declared`.
std::string understated(std::string package, std::uint32_t declared) {
  const auto patch = [&](std::string_view signature, std::size_t offset) {
    // The first match is the right one because the package has a single entry, hence one local
    // header and one central directory record.
    const auto at = package.find(signature);
    EXPECT_NE(at, std::string::npos);
    // Zip stores sizes with the low byte first: 100 is written as 0x64, 0, 0, 0.
    for (int i = 0; i < 4; ++i) package[at + offset + i] = static_cast<char>((declared >> (8 * i)) & 0xff);
  };
  // The uncompressed size sits 22 bytes into a local header and 24 bytes into a central directory
  // record. Both are changed so that they agree and the understatement shows only while unpacking.
  patch(std::string_view("PK\x03\x04", 4), 22);
  patch(std::string_view("PK\x01\x02", 4), 24);
  return package;
}

TEST(UpdateStaging, AnEntryGivingMoreThanItDeclaresIsRefused) {
  test::ScratchDir dir;
  // The program holds 65536 bytes but declares 100. The cap of 1 MiB is above both, so only the
  // count of bytes actually produced can give the refusal.
  const std::string package = understated(zeros_package(dir.path(), 64u << 10), 100);
  auto staged = stage_update_package(package, dir / "updates", "1.2.0", 1u << 20);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error(), "the package entry kavro unpacks to more than it declares");
  // The updates folder exists by now, since the declared sizes looked acceptable and unpacking had
  // begun; the partly written folder must be gone from it.
  EXPECT_TRUE(fs::is_empty(dir / "updates"));
}

TEST(UpdateStaging, APackageDeclaringMoreThanTheCapIsRefusedBeforeAnythingIsWritten) {
  test::ScratchDir scratch;
  struct Case {
    std::string package;
    std::uint64_t max_bytes;
    std::string reason;
  };
  // The second package truthfully declares 2 MiB against a cap of 1 MiB. It is built in the outer
  // scratch folder so that the folder of each case starts empty.
  const std::vector<Case> cases = {
      {fixture("package-ok.zip"), 100, "the package unpacks to more than 100 bytes"},
      {zeros_package(scratch.path(), 2u << 20), 1u << 20, "the package unpacks to more than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    const fs::path updates = dir / "updates";
    auto staged = stage_update_package(c.package, updates, "1.2.0", c.max_bytes);
    ASSERT_FALSE(staged) << c.reason;
    EXPECT_EQ(staged.error(), c.reason);
    // This is stricter than an empty folder: the declared sizes are added up before even the
    // updates folder is created.
    EXPECT_FALSE(fs::exists(updates)) << c.reason;
  }
}

// ---- staged releases at start ----

// A home's updates folder with package-ok staged under each version.
fs::path stage_releases(const fs::path& dir, const std::vector<std::string>& versions) {
  const fs::path updates = dir / "updates";
  // Every version gets the same package, so the programs have identical bytes and only the version
  // given to the staging call tells them apart. Calling this again for a version stages it anew.
  for (const auto& version : versions) EXPECT_TRUE(stage_update_package(fixture("package-ok.zip"), updates, version));
  return updates;
}

// The versions the notices name, in order.
std::vector<std::string> versions_named(const std::vector<std::string>& notices) {
  std::vector<std::string> versions;
  for (const std::string& notice : notices) {
    const std::string prefix = "The update to version ";
    EXPECT_TRUE(notice.starts_with(prefix)) << notice;
    // The version runs from the end of the prefix to the next space. In "The update to version
    // 1.2.0 no longer", the prefix is 22 characters long and the space is at 27, so 5 characters
    // are taken.
    versions.push_back(notice.substr(prefix.size(), notice.find(' ', prefix.size()) - prefix.size()));
  }
  return versions;
}

TEST(StagedReleases, TheNewestReleaseNewerThanTheProgramThatStillVerifiesRuns) {
  struct Case {
    std::string name;
    std::string current;
    // Runs after staging and before the choice, and stands for what may happen to the folder on
    // disk between an update and the next start.
    std::function<void(const fs::path& updates)> change;
    std::string running;  // below the updates folder; empty: the installed program
    // The version whose program should be handed over to; none means that the program already
    // running carries on.
    std::optional<std::string> expected;
    // Versions that should be given up with a notice. A release that is merely older than the
    // program, or the one already running, is passed over without one.
    std::vector<std::string> set_aside;
  };
  const auto no_change = [](const fs::path&) {};
  // Two releases, 1.1.0 and 1.2.0, are staged for each case. A damaged 1.2.0 must not end the
  // search: it is set aside and 1.1.0 is tried next. Renaming 1.1.0 to 1.3.0 leaves its files as
  // they were, yet it is set aside, so a folder name alone cannot make a release newer. A program
  // run from the newest release gets no choice, which keeps it from handing over to itself.
  const std::vector<Case> cases = {
      {"newest of two", "1.0.0", no_change, "", "1.2.0", {}},
      {"only older or equal", "1.2.0", no_change, "", std::nullopt, {}},
      {"program changed",
       "1.0.0",
       [](const fs::path& u) { test::write_file(u / "1.2.0" / "kavro", "#!/bin/sh\nexit 0\n"); },
       "",
       "1.1.0",
       {"1.2.0"}},
      {"file added",
       "1.0.0",
       [](const fs::path& u) { test::write_file(u / "1.2.0" / "bin" / "extra", "x"); },
       "",
       "1.1.0",
       {"1.2.0"}},
      {"file removed",
       "1.0.0",
       [](const fs::path& u) { fs::remove(u / "1.2.0" / "resources" / "versions.json"); },
       "",
       "1.1.0",
       {"1.2.0"}},
      {"record removed",
       "1.0.0",
       [](const fs::path& u) { fs::remove(u / "1.2.0" / kStagedRecord); },
       "",
       "1.1.0",
       {"1.2.0"}},
      {"folder renamed to a newer version",
       "1.0.0",
       [](const fs::path& u) { fs::rename(u / "1.1.0", u / "1.3.0"); },
       "",
       "1.2.0",
       {"1.3.0"}},
      {"program linked elsewhere",
       "1.0.0",
       [](const fs::path& u) {
         fs::remove(u / "1.2.0" / "kavro");
         // The link leads to a program with the same bytes as the one removed, so comparing
         // contents through the link would find nothing wrong. The release must be refused because
         // its program is a link.
         fs::create_symlink(u / "1.1.0" / "kavro", u / "1.2.0" / "kavro");
       },
       "",
       "1.1.0",
       {"1.2.0"}},
      {"run from the newest", "1.0.0", no_change, "1.2.0/kavro", std::nullopt, {}},
      {"run from an older one", "1.0.0", no_change, "1.1.0/kavro", "1.2.0", {}},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    const fs::path updates = stage_releases(dir.path(), {"1.1.0", "1.2.0"});
    c.change(updates);
    // No file exists at the installed path; the choice only needs it to tell whether the running
    // program is one of the staged releases.
    const fs::path running = c.running.empty() ? dir / "usr" / "bin" / "kavro" : updates / c.running;
    const StagedChoice choice = choose_staged_release(updates, c.current, running);
    if (c.expected)
      EXPECT_EQ(choice.program, updates / *c.expected / "kavro") << c.name;
    else
      EXPECT_EQ(choice.program, std::nullopt) << c.name;
    EXPECT_EQ(versions_named(choice.notices), c.set_aside) << c.name;
  }
}

TEST(StagedReleases, AReleaseThatFailsItsCheckIsSetAsideOnceAndNotReadAgainUntilItIsStagedAnew) {
  test::ScratchDir dir;
  const fs::path updates = stage_releases(dir.path(), {"1.1.0", "1.2.0"});
  const fs::path installed = dir / "usr" / "bin" / "kavro";
  // Kept so that the folder can later be put back exactly as it was staged.
  const std::string program = test::read_file(updates / "1.2.0" / "kavro");
  test::write_file(updates / "1.2.0" / "kavro", "#!/bin/sh\nexit 0\n");

  const StagedChoice first = choose_staged_release(updates, "1.0.0", installed);
  EXPECT_EQ(first.program, updates / "1.1.0" / "kavro");
  ASSERT_EQ(first.notices.size(), 1u);
  EXPECT_EQ(first.notices[0],
            "The update to version 1.2.0 no longer matches the package that was downloaded, so version 1.0.0 runs "
            "instead. It will not be started again: install the update again to retry it.");
  // The decision is stored as a file inside the release's own folder, which is how the next start
  // knows of it without any other state.
  EXPECT_TRUE(fs::is_regular_file(updates / "1.2.0" / kSetAsideMark));

  // Were the folder read again, it would verify now: a set-aside release is passed over unread, and said once.
  test::write_file(updates / "1.2.0" / "kavro", program);
  const StagedChoice second = choose_staged_release(updates, "1.0.0", installed);
  EXPECT_EQ(second.program, updates / "1.1.0" / "kavro");
  EXPECT_TRUE(second.notices.empty());

  // Staging replaces the whole folder, and the mark goes with it, so installing the update again
  // is what gives the release another try.
  stage_releases(dir.path(), {"1.2.0"});
  const StagedChoice staged_again = choose_staged_release(updates, "1.0.0", installed);
  EXPECT_EQ(staged_again.program, updates / "1.2.0" / "kavro");
  EXPECT_TRUE(staged_again.notices.empty());
}

// A package whose program is the script, unpacked under 1.2.0 into `dir`/updates.
fs::path stage_program(const fs::path& dir, const std::string& script) {
  test::write_zip(dir / "package.zip", {{"kavro", script}});
  const auto staged = stage_update_package(test::read_file(dir / "package.zip"), dir / "updates", "1.2.0");
  // The error exists only when staging failed, so it is read behind the test and not streamed
  // directly.
  EXPECT_TRUE(staged) << (staged ? "" : staged.error());
  return dir / "updates" / "1.2.0" / "kavro";
}

TEST(StagedReleases, AReleaseThatEndsBeforeItsWindowIsUpIsSetAsideAtTheNextStartWithANotice) {
  test::ScratchDir dir;
  const fs::path passed = dir / "marker.txt";
  // The script copies the variable it was handed into the marker file and ends with 3, a status
  // that nothing else in this test uses, so the status and the file together prove that it ran.
  const fs::path program =
      stage_program(dir.path(), "#!/bin/sh\nprintf '%s' \"$KAVRO_HANDED_OVER\" > '" + passed.string() + "'\nexit 3\n");
  const fs::path installed = dir / "usr" / "bin" / "kavro";
  // The release verifies and is chosen before the hand-over, so the later refusal can only come
  // from how its run ended.
  ASSERT_EQ(choose_staged_release(dir / "updates", "1.0.0", installed).program, program);

  // A start hands over to it, and it exits at once.
  const pid_t start = ::fork();
  ASSERT_GE(start, 0);
  if (start == 0) {
    (void)hand_over_to_release(program, {"--page=instances"});
    // Reached only when the hand-over fails, since success replaces this process with the release.
    // The child must leave here: returning would run the rest of the test a second time, and _Exit
    // also skips the exit handlers copied from the parent.
    std::_Exit(99);
  }
  int status = 0;
  // Waiting does more than fetch the status: the process named in the hand-over mark has to be
  // gone before the next choice, or the release would count as still starting.
  ASSERT_EQ(::waitpid(start, &status, 0), start);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the release ran";
  EXPECT_EQ(test::read_file(passed), program.parent_path().string()) << "the marker names the release";
  // The script ended without taking the mark back, and that leftover is the only trace of a window
  // that did not open.
  EXPECT_TRUE(fs::exists(program.parent_path() / kHandingOverMark));

  const StagedChoice next = choose_staged_release(dir / "updates", "1.0.0", installed);
  EXPECT_EQ(next.program, std::nullopt);
  ASSERT_EQ(next.notices.size(), 1u);
  EXPECT_EQ(next.notices[0],
            "The update to version 1.2.0 was started but its window never opened, so version 1.0.0 runs instead. It "
            "will not be started again: install the update again to retry it.");
  // The first choice turned the leftover into a lasting set-aside mark, so the notice is given
  // once and later starts stay quiet.
  const StagedChoice after = choose_staged_release(dir / "updates", "1.0.0", installed);
  EXPECT_EQ(after.program, std::nullopt);
  EXPECT_TRUE(after.notices.empty());
}

TEST(StagedReleases, WhileTheReleaseHandedOverToRunsNothingIsSetAsideAndItsWindowTakesTheMarkBack) {
  test::ScratchDir dir;
  const fs::path program = stage_program(dir.path(), "#!/bin/sh\nexit 0\n");
  const fs::path release = program.parent_path();
  const fs::path installed = dir / "usr" / "bin" / "kavro";
  // This process stands in for the one handed over to, still starting. The start that holds the home uses the
  // release too, rather than let the installed program take the window.
  ASSERT_TRUE(mark_hand_over(release));
  const StagedChoice under_way = choose_staged_release(dir / "updates", "1.0.0", installed);
  // The mark names a live process, so it is no sign of failure, and the release is still the one
  // to use.
  EXPECT_EQ(under_way.program, program);
  EXPECT_TRUE(under_way.notices.empty());
  EXPECT_FALSE(fs::exists(release / kSetAsideMark));

  // Only the release's own program, once its window is up, takes the mark back.
  finish_hand_over(release, installed);
  EXPECT_TRUE(fs::exists(release / kHandingOverMark));
  finish_hand_over(release, program);
  EXPECT_FALSE(fs::exists(release / kHandingOverMark));
  // With the mark gone the release counts as having started properly and is chosen again at later
  // starts.
  EXPECT_EQ(choose_staged_release(dir / "updates", "1.0.0", installed).program, program);
}

// Writes a hand-over mark naming a process that has ended by the time this returns.
void mark_by_ended_process(const fs::path& release) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The mark names the process that writes it, so the child has to write it. Its exit status
  // carries the result back, because a check that failed in the child would not reach the parent's
  // test.
  if (child == 0) std::_Exit(mark_hand_over(release) ? 0 : 1);
  int status = 0;
  // A child that has ended keeps its process id until it is waited for, so without this the mark
  // could still seem to name a living process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StagedReleases, AHandOverMarkSetsTheReleaseAsideOnlyOnceItsProcessHasEndedWithoutTakingItBack) {
  struct Case {
    std::string name;
    // Puts the release into the state under test. It runs after staging and is given the release's
    // own folder, not the updates folder.
    std::function<void(const fs::path& release)> arrange;
    bool chosen;
    std::vector<std::string> set_aside;
  };
  // Being handed over to does not excuse a release from its check: with a live mark and a changed
  // program it is still set aside. A mark that cannot be read names no process that could still be
  // starting, so it counts like one whose process has ended.
  const std::vector<Case> cases = {
      {"no mark", [](const fs::path&) {}, true, {}},
      {"mark of a process still starting", [](const fs::path& r) { ASSERT_TRUE(mark_hand_over(r)); }, true, {}},
      {"mark of a process that ended", mark_by_ended_process, false, {"1.2.0"}},
      {"mark that names no process",
       [](const fs::path& r) { test::write_file(r / kHandingOverMark, "{"); },
       false,
       {"1.2.0"}},
      {"mark of a process still starting, release changed",
       [](const fs::path& r) {
         ASSERT_TRUE(mark_hand_over(r));
         test::write_file(r / "kavro", "#!/bin/sh\nexit 1\n");
       },
       false,
       {"1.2.0"}},
      {"mark taken back by the process that reached its window",
       [](const fs::path& r) {
         ASSERT_TRUE(mark_hand_over(r));
         finish_hand_over(r, r / "kavro");
       },
       true,
       {}},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    const fs::path program = stage_program(dir.path(), "#!/bin/sh\nexit 0\n");
    c.arrange(program.parent_path());
    const StagedChoice choice = choose_staged_release(dir / "updates", "1.0.0", dir / "usr" / "bin" / "kavro");
    // The program is wrapped in an optional so that both branches of the conditional have a common
    // type.
    EXPECT_EQ(choice.program, c.chosen ? std::optional(program) : std::nullopt) << c.name;
    EXPECT_EQ(versions_named(choice.notices), c.set_aside) << c.name;
    // The set-aside mark must be there exactly when a notice is given, since a notice without it
    // would return at each start.
    EXPECT_EQ(fs::exists(program.parent_path() / kSetAsideMark), !c.set_aside.empty()) << c.name;
  }
}

TEST(StagedReleases, AReleaseHandedOverToKeepsTheHomeSoAnotherStartFindsItHeld) {
  test::ScratchDir dir;
  const fs::path home = dir / "home";
  const fs::path started = dir / "started.fifo";
  const fs::path go_on = dir / "go-on.fifo";
  // Opening a FIFO waits for the other end, so these two keep the processes in step without
  // sleeping: one reports that the release runs, the other holds it until the test has looked.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go_on.c_str(), 0600), 0);
  // The release says which descriptor it was handed, then waits for the test.
  const fs::path program =
      stage_program(dir.path(), "#!/bin/sh\nprintf '%s' \"$" + std::string(kInheritedHomeLock) + "\" > '" +
                                    started.string() + "'\nread line < '" + go_on.string() + "'\n");
  const pid_t start = ::fork();
  ASSERT_GE(start, 0);
  if (start == 0) {
    // A start that fails ends the test's wait with nothing said.
    auto lock = lock_home(home);
    // The lock is passed along so that it outlives the change of program; if it were released on
    // the way, another start could take the home in between.
    if (lock) (void)hand_over_to_release(program, {}, &*lock);
    test::write_file(started, "");
    std::_Exit(99);
  }
  // This read waits until the script has written and closed its end, so from here on the release
  // is known to be running.
  EXPECT_FALSE(test::read_file(started).empty()) << "the release was told its descriptor";
  const auto other_start = lock_home(home);
  ASSERT_FALSE(other_start);
  EXPECT_EQ(other_start.error().kind, ErrorKind::conflict);
  // The line break matters: the shell's read succeeds only on a complete line, and its status
  // becomes the script's exit status, checked below.
  test::write_file(go_on, "\n");
  int status = 0;
  ASSERT_EQ(::waitpid(start, &status, 0), start);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Nothing unlocks the home explicitly; the script just ends, and the lock must go with it.
  EXPECT_TRUE(lock_home(home)) << "the home is free once the release has ended";
}

TEST(StagedReleases, ReleasesNoNewerThanTheProgramAreRemovedExceptTheOneRunning) {
  test::ScratchDir dir;
  const fs::path updates = stage_releases(dir.path(), {"0.9.0", "1.0.0", "1.1.0", "1.2.0"});
  fs::create_directories(updates / ".staging-unfinished");
  fs::create_directories(updates / "notes");
  // With 1.1.0 as the current version, 1.0.0 is older and 1.1.0 equal, so both go, and 1.2.0 is
  // newer and stays. 0.9.0 would go too but holds the running program. The unfinished staging
  // folder and the notes are not releases and are left alone.
  remove_outdated_releases(updates, "1.1.0", updates / "0.9.0" / "kavro");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(updates)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0.9.0", "1.2.0", ".staging-unfinished", "notes"}));
}

// Lists links and plain files as well as folders, by name and without following them, so a
// comparison with the expected set shows both what is missing and what is left over.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The updates folder moved to another disk behind a link, beside the player's own folders named like versions.
TEST(StagedReleases, AnUpdatesFolderLinkedElsewhereLosesOnlyTheLaunchersOutdatedReleases) {
  test::ScratchDir dir;
  const fs::path outside = dir / "elsewhere";
  // Four of these names read as versions below 1.1.0, so going by names alone would delete the
  // player's files.
  const std::set<std::string> players = {"0.5.0", "1.0.0", "0.8.0-beta", "notes", "0.9.1"};
  for (const auto& name : players) test::write_file(outside / name / "keep.txt", "the player's " + name);
  test::write_file(outside / "0.7.0", "a file under a version");
  const fs::path far = dir / "far";
  test::write_file(far / "keep.txt", "the player's far file");
  // A link named like an old version: neither the link nor the folder it leads to may be removed.
  fs::create_directory_symlink(far, outside / "0.6.0");
  // The link has to exist before the releases are staged, so that they are written through it and
  // end up among the player's folders.
  fs::create_directory_symlink(outside, dir / "updates");
  const fs::path updates = stage_releases(dir.path(), {"0.9.0", "1.2.0"});
  // A link the player put inside one of the launcher's own releases.
  fs::create_directory_symlink(far, updates / "0.9.0" / "linked");

  remove_outdated_releases(updates, "1.1.0", dir / "usr" / "bin" / "kavro");
  std::set<std::string> expected = players;
  // Of everything in the folder only 0.9.0 is absent here: it was staged by the launcher, is older
  // than 1.1.0 and is not running.
  expected.insert({"0.7.0", "0.6.0", "1.2.0"});
  EXPECT_EQ(names_in(outside), expected);
  for (const auto& name : players)
    EXPECT_EQ(test::read_file(outside / name / "keep.txt"), "the player's " + name) << name;
  EXPECT_EQ(test::read_file(far / "keep.txt"), "the player's far file");
}

// An unpack killed halfway: some files written, no record, and links in it (a package holds none, but the folder is
// on the player's disk) pointing out of the home.
fs::path kill_left_staging(const fs::path& updates, const fs::path& outside) {
  // The name must have the exact form used for unpacking, the prefix and then 32 hexadecimal
  // digits, or the clean-up would pass it over and the tests would prove nothing.
  const fs::path staging = updates / (std::string(kStagingPrefix) + uuid_v4_hex());
  test::write_file(staging / "kavro", "half a program");
  test::write_file(staging / "resources" / "versions.json", "{");
  fs::create_directory_symlink(outside, staging / "resources" / "linked-folder");
  fs::create_symlink(outside / "keep.txt", staging / "linked-file");
  return staging;
}

TEST(StagedReleases, FoldersAKilledUnpackLeftAreRemovedWithoutFollowingTheirLinks) {
  test::ScratchDir dir;
  const fs::path updates = stage_releases(dir.path(), {"1.2.0"});
  const fs::path outside = dir / "outside";
  test::write_file(outside / "keep.txt", "the player's");
  const fs::path staging = kill_left_staging(updates, outside);
  // Names the launcher never unpacks into, and a link and a file under a name it does.
  const std::string hex = "0123456789abcdef0123456789abcdef";
  // Each name misses in one respect: not hexadecimal, upper case, one digit too many, or no
  // leading dot. The last two have the right form, but one is a link and the other a plain file,
  // so the kind of entry has to be checked as well as the name.
  const std::set<std::string> others = {
      ".staging-x",      ".staging-0123456789ABCDEF0123456789ABCDEF", ".staging-" + hex + "0", "staging-" + hex,
      ".staging-" + hex, ".staging-fedcba9876543210fedcba9876543210"};
  fs::create_directories(updates / ".staging-x");
  fs::create_directories(updates / ".staging-0123456789ABCDEF0123456789ABCDEF");
  fs::create_directories(updates / (".staging-" + hex + "0"));
  fs::create_directories(updates / ("staging-" + hex));
  fs::create_directory_symlink(outside, updates / (".staging-" + hex));
  test::write_file(updates / ".staging-fedcba9876543210fedcba9876543210", "a file");

  // The result counts the folders removed, which is just the one that the interrupted unpack left.
  EXPECT_EQ(remove_abandoned_staging(updates), 1u);
  // The status of the entry itself is asked for, so a link left in its place would be noticed even
  // if it led nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
  std::set<std::string> expected = others;
  expected.insert("1.2.0");
  EXPECT_EQ(names_in(updates), expected);
  EXPECT_EQ(names_in(outside), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "the player's");
  // The finished release beside the leftovers still verifies, so the clean-up touched nothing
  // inside it.
  EXPECT_EQ(choose_staged_release(updates, "1.0.0", dir / "usr" / "bin" / "kavro").program,
            updates / "1.2.0" / "kavro");
}

TEST(StagedReleases, AnUpdatesFolderThatIsALinkIsNotCleared) {
  test::ScratchDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  test::write_file(elsewhere / "keep.txt", "the player's");
  const fs::path staging = kill_left_staging(elsewhere, elsewhere);
  fs::create_directory_symlink(elsewhere, dir / "updates");
  // Unlike the removal of outdated releases, which works through a linked folder, this clean-up
  // stops at the link and reports 0, although a folder of the right name and kind lies behind it.
  EXPECT_EQ(remove_abandoned_staging(dir / "updates"), 0u);
  EXPECT_TRUE(fs::exists(staging / "kavro"));
  // A missing updates folder, as in a home that has not staged an update yet, is nothing to clear
  // and not an error.
  EXPECT_EQ(remove_abandoned_staging(dir / "missing"), 0u);
}

}  // namespace
}  // namespace kavro
