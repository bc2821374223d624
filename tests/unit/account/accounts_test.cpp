/*
 * Checks how the account list on disk and the tokens in the credential store change together when
 * accounts are loaded, saved, selected, removed or asked for a session. A Fixture gives a test its
 * own home folder, a clock that stands still and an in-memory store that can be told to refuse
 * calls. Operations that fail in the store must leave accounts.json as it was, which many tests
 * check by comparing its text before and after. The last group runs token refreshes against one
 * fake server shared by the suite, so it is reset before each test and the home folder is made
 * anew.
 */
#include "core/account/accounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "core/base/redact.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "support/local_time.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Initialised before main runs, so the zone is pinned before a test reads local time. The first
// test asserts the result, because a namespace-scope initialiser cannot report a failure itself.
const bool kUtcZone = test::pin_utc_local_time();

// A credential store that refuses every call of one kind.
class RefusingStore final : public MemoryCredentialStore {
 public:
  // One kind of call is refused at a time. A refusal returns before the base class is reached, so
  // the entries stay as they were and a test can compare them afterwards.
  enum class Op { none, read, write, remove };
  Op refuse = Op::none;
  std::string only_names_starting;  // when set, only calls on such names are refused
  Result<std::optional<std::string>> read_entry(std::string_view name) override {
    if (refuse == Op::read) return fail(CoreError::secret("read refused"));
    return MemoryCredentialStore::read_entry(name);
  }
  Result<void> write_entry(std::string_view name, std::string_view value) override {
    // Only writes look at the name prefix. With the prefix left empty, starts_with is true for
    // every name, so refuse = write alone blocks all writes.
    if (refuse == Op::write && name.starts_with(only_names_starting)) return fail(CoreError::secret("write refused"));
    return MemoryCredentialStore::write_entry(name, value);
  }
  Result<bool> remove_entry(std::string_view name) override {
    if (refuse == Op::remove) return fail(CoreError::secret("remove refused"));
    return MemoryCredentialStore::remove_entry(name);
  }
};

// Sets only the home folder and the clock. The HTTP client and the service endpoints keep their
// defaults here, and AccountRefresh fills them in for the tests that really refresh.
CoreContext with_home(const fs::path& home, std::shared_ptr<Clock> clock) {
  CoreContext core;
  core.home = home;
  core.clock = std::move(clock);
  return core;
}

// Members are initialised in the order they are declared, and later ones use earlier ones: core
// needs home and clock, secrets needs store, and ctx needs core and secrets. Keep that order when
// adding a member.
struct Fixture {
  test::ScratchDir home;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(Clock::Instant{}, test::sample_wall_time());
  CoreContext core = with_home(home.path(), clock);
  // Kept under its own type beside the SecretStore that wraps it, so a test can switch refusals on
  // midway and look at the raw entries while the code under test goes through secrets.
  std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>();
  SecretStore secrets{store};
  AccountContext ctx{core, secrets};

  fs::path file() const { return home / "accounts.json"; }
  // Whole seconds since the epoch, the unit of added_at and token_expires_at. The clock moves only
  // when told to, so expected times can be compared exactly instead of within a tolerance.
  std::int64_t now() const { return duration_cast<seconds>(clock->wall_now().time_since_epoch()).count(); }
  void write(std::string_view text) const { test::write_file(file(), text); }
  std::string read() const { return test::read_file(file()); }
  // The names in the home folder, other than the backups folder.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.path()))
      if (entry.path().filename() != "backups") names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to make comparisons with a
    // fixed list repeatable.
    std::ranges::sort(names);
    return names;
  }
};

// Name and xuid are derived from the uuid, and added_at is 100, a value that cannot be mistaken
// for the clock's time. Expiry 0 lies in the past, so such an account has no usable access token
// unless a test passes a later time.
Account account(std::string uuid, std::int64_t expires = 0, bool needs = false) {
  return Account{uuid, "name-" + uuid, "xuid-" + uuid, 100, expires, needs};
}

// The xuid is "x" plus the uuid, where account() writes "xuid-" plus the uuid. For "u" that is
// "xu" against "xuid-u", so a test can tell a record rewritten by a sign-in from the one saved
// before it.
MinecraftSession login(std::string uuid, std::string name, std::int64_t expires) {
  return MinecraftSession{uuid, std::move(name), "x" + uuid, "access-" + uuid, "refresh-" + uuid, expires};
}

// The name a damaged accounts.json gets when it is moved aside under the fixture's fixed time.
// Tests compare the full name, so a change to the stamp or the prefix shows here.
const std::string kBroken = std::string("accounts.json.broken-") + test::kSampleStamp;

}  // namespace

// The two forms carry the same keys in the same order and differ only in white space. The exact
// text is pinned, including that the pretty form ends without a newline, and the load afterwards
// proves that the pretty form reads back to an equal value.
TEST(AccountsFile, WritesPrettyOnDiskAndCompactForThePage) {
  Fixture f;
  ASSERT_TRUE(kUtcZone);
  const AccountsFile file{"b", {Account{"a", "Alex", "1", 5, 6, false}, Account{"b", "Bo", "2", -7, 8, true}}};
  ASSERT_TRUE(save_accounts(f.home.path(), file));
  EXPECT_EQ(f.read(),
            "{\n  \"active\": \"b\",\n  \"accounts\": [\n    {\n      \"uuid\": \"a\",\n      \"name\": \"Alex\",\n"
            "      \"xuid\": \"1\",\n      \"added_at\": 5,\n      \"token_expires_at\": 6,\n"
            "      \"needs_sign_in\": false\n    },\n    {\n      \"uuid\": \"b\",\n      \"name\": \"Bo\",\n"
            "      \"xuid\": \"2\",\n      \"added_at\": -7,\n      \"token_expires_at\": 8,\n"
            "      \"needs_sign_in\": true\n    }\n  ]\n}");
  EXPECT_EQ(serialize_accounts_file(file),
            R"({"active":"b","accounts":[{"uuid":"a","name":"Alex","xuid":"1","added_at":5,"token_expires_at":6,)"
            R"("needs_sign_in":false},{"uuid":"b","name":"Bo","xuid":"2","added_at":-7,"token_expires_at":8,)"
            R"("needs_sign_in":true}]})");
  EXPECT_EQ(*load_accounts(f.core), file);

  // An empty list still writes both keys, with null for the absent active account. The loader sets
  // aside a bare {} as damage, so leaving out "accounts" would make a saved empty list unreadable.
  ASSERT_TRUE(save_accounts(f.home.path(), AccountsFile{}));
  EXPECT_EQ(f.read(), "{\n  \"active\": null,\n  \"accounts\": []\n}");
  EXPECT_EQ(serialize_accounts_file(AccountsFile{}), R"({"active":null,"accounts":[]})");
}

// Two outcomes are told apart: text that fits the record is read and left untouched, and text that
// does not is moved aside whole while the caller gets an empty list. Neither is an error to the
// caller.
TEST(LoadAccounts, ReadsWhatParsesAndSetsAsideWhatDoesNot) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AccountsFile> expected;  // none: unparsable, moved aside, empty answer
  };
  // Left without its closing brace so that a case can add further keys before closing it, as
  // "full" does with the expiry and the flag, or close it at once to test the defaults.
  const std::string one = R"({"uuid":"u","name":"N","xuid":"X","added_at":1)";
  const Case cases[] = {
      {"full", R"({"active":"u","accounts":[)" + one + R"(,"token_expires_at":9,"needs_sign_in":true}]})",
       AccountsFile{"u", {Account{"u", "N", "X", 1, 9, true}}}},
      {"defaults of the two later keys, active absent", R"({"accounts":[)" + one + "}]}",
       AccountsFile{std::nullopt, {Account{"u", "N", "X", 1, 0, false}}}},
      {"active null, unknown keys, white space after",
       R"({"active":null,"x":[1],"accounts":[]})"
       "\n\t ",
       AccountsFile{}},
      {"extreme times",
       R"({"accounts":[{"uuid":"u","name":"N","xuid":"X","added_at":-9223372036854775808,)"
       R"("token_expires_at":9223372036854775807}]})",
       AccountsFile{std::nullopt, {Account{"u", "N", "X", INT64_MIN, INT64_MAX, false}}}},
      {"record as an array", R"({"accounts":[["u","N","X",1]]})",
       AccountsFile{std::nullopt, {Account{"u", "N", "X", 1, 0, false}}}},
      {"no added_at", R"({"accounts":[{"uuid":"u","name":"N","xuid":"X"}]})", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"duplicate key", R"({"accounts":[],"accounts":[]})", std::nullopt},
      {"duplicate key in a record", R"({"accounts":[)" + one + R"(,"name":"M"}]})", std::nullopt},
      {"fractional time", R"({"accounts":[{"uuid":"u","name":"N","xuid":"X","added_at":1.5}]})", std::nullopt},
      {"time beyond 64 bits", R"({"accounts":[{"uuid":"u","name":"N","xuid":"X","added_at":9223372036854775808}]})",
       std::nullopt},
      {"second value", R"({"accounts":[]} {})", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not UTF-8", "{\"accounts\":[],\"active\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.write(c.text);
    auto loaded = load_accounts(f.core);
    ASSERT_TRUE(loaded) << loaded.error().display();
    // Unfitting text must still give a success, holding an empty list. The original is checked
    // below, since losing it would lose the accounts for good.
    EXPECT_EQ(*loaded, c.expected.value_or(AccountsFile{}));
    if (c.expected) {
      // Loading does not tidy the file: unknown keys, trailing white space and the array form of a
      // record are all still there byte for byte after a successful read.
      EXPECT_EQ(f.read(), c.text);
    } else {
      // The moved file is the only entry left. That rules out both a fresh empty accounts.json and
      // a leftover temporary file.
      EXPECT_EQ(f.entries(), std::vector<std::string>{kBroken});
      EXPECT_EQ(test::read_file(f.home / kBroken), c.text);
    }
  }
}

// Looking for a missing file must not create one, which is why the folder is still empty after the
// first load. A directory at the path cannot be parsed either, so it is moved out of the way and a
// later save can write there.
TEST(LoadAccounts, MissingFileIsEmptyAndAFolderInItsPlaceIsSetAsideLikeDamage) {
  Fixture f;
  EXPECT_EQ(*load_accounts(f.core), AccountsFile{});
  EXPECT_TRUE(f.entries().empty());

  fs::create_directory(f.file());
  auto loaded = load_accounts(f.core);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, AccountsFile{});
  EXPECT_FALSE(fs::exists(f.file()));
}

TEST(LoadAccounts, OnlyNothingAtThePathCountsAsMissing) {
  // A path that cannot be looked at is no empty list: the next save would put an empty file over the real one.
  Fixture f;
  // The link names itself, so following it fails with an error other than "not found". The load
  // must report that as an io error and leave the link in place; is_symlink looks at the link
  // without following it.
  fs::create_symlink("accounts.json", f.file());  // a loop
  auto looped = load_accounts(f.core);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ErrorKind::io);
  EXPECT_TRUE(fs::is_symlink(f.file()));

  test::ScratchDir scratch;
  // Here a parent of the path is a plain file, so the lookup fails because of the folder and not
  // because the list is absent. It is an io error for the same reason as the loop.
  test::write_file(scratch / "home", "a file where the home folder should be");
  auto not_a_folder = load_accounts(with_home(scratch / "home", f.clock));
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().kind, ErrorKind::io);

  // The contrast to the loop: this link resolves to a name that does not exist, so the answer is
  // "not found" and an empty list is right.
  fs::create_symlink("nowhere.json", scratch / "accounts.json");  // dangling: nothing there
  EXPECT_EQ(*load_accounts(with_home(scratch.path(), f.clock)), AccountsFile{});
}

// Backups are tried from the newest folder name down, and the first that parses is put back as
// accounts.json. In "only an older one parses", the 20240301 folder holds no file and the 20240201
// one holds "{", so the 20240101 copy is used.
TEST(LoadAccounts, RecoversFromTheNewestBackupThatParses) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> backups;  // folder, accounts.json (empty: no file)
    std::optional<std::string> used;
  };
  // Both good texts are written in the exact compact form that serialize_accounts_file gives. One
  // string can therefore be compared with the restored file and with the loaded value written out
  // again.
  const std::string good_new = R"({"active":"n","accounts":[{"uuid":"n","name":"N","xuid":"1","added_at":2,)"
                               R"("token_expires_at":0,"needs_sign_in":false}]})";
  const std::string good_old = R"({"active":null,"accounts":[{"uuid":"o","name":"O","xuid":"1","added_at":1,)"
                               R"("token_expires_at":0,"needs_sign_in":false}]})";
  const Case cases[] = {
      {"newest parses", {{"20240101-000000-1.0", good_old}, {"20240201-000000-1.1", good_new}}, good_new},
      {"only an older one parses",
       {{"20240101-000000-1.0", good_old}, {"20240201-000000-1.1", "{"}, {"20240301-000000-1.2", ""}},
       good_old},
      {"none parses", {{"20240201-000000-1.1", "[]"}}, std::nullopt},
      {"no backups", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.write("{\"accounts\": [");
    for (const auto& [folder, text] : c.backups) {
      fs::create_directories(f.home / "backups" / folder);
      if (!text.empty()) test::write_file(f.home / "backups" / folder / "accounts.json", text);
    }
    auto loaded = load_accounts(f.core);
    ASSERT_TRUE(loaded);
    // The damaged text is kept even when a backup takes its place, so recovery never destroys what
    // was there.
    EXPECT_EQ(test::read_file(f.home / kBroken), "{\"accounts\": [");
    if (c.used) {
      // The file now holds the backup's own compact text, not a pretty rewrite of it, and the
      // returned value is that same list.
      EXPECT_EQ(f.read(), *c.used);
      EXPECT_EQ(serialize_accounts_file(*loaded), *c.used);
    } else {
      EXPECT_EQ(*loaded, AccountsFile{});
      // When no backup helps, nothing is written in the file's place, and the next load finds it
      // missing.
      EXPECT_EQ(f.entries(), std::vector<std::string>{kBroken});
    }
  }
}

// make_active is false here, yet the account becomes active because no other one is. added_at
// comes from the clock and the expiry from the login.
TEST(SaveSignedInAccount, FirstSaveCreatesTheFileStoresTheTokensAndMakesTheAccountActive) {
  Fixture f;
  auto saved = save_signed_in_account(f.ctx, login("u1", "Alex", 5000), false);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(*saved, (Account{"u1", "Alex", "xu1", f.now(), 5000, false}));
  EXPECT_EQ(*load_accounts(f.core), (AccountsFile{"u1", {*saved}}));
  // The tokens live under two names built from the uuid. The map is compared whole, so an extra
  // entry left over from the save, such as a second copy of the refresh token, would fail here.
  EXPECT_EQ(f.store->entries(), (std::map<std::string, std::string, std::less<>>{{"mc-access:u1", "access-u1"},
                                                                                 {"msa-refresh:u1", "refresh-u1"}}));
  // Tokens belong in the credential store alone; the file in the home folder holds only the
  // account's details and its expiry.
  EXPECT_EQ(f.read().find("access-u1"), std::string::npos);
}

// A repeated sign-in replaces the record by uuid instead of adding another. The cases cover who is
// active afterwards: the old active account stays unless make_active is set, and with none active
// before, the account signing in takes the place even when make_active is false.
TEST(SaveSignedInAccount, SigningInAgainRefreshesTheRecordAndMovesItToTheEnd) {
  struct Case {
    bool make_active;
    std::optional<std::string> active_before;
    std::optional<std::string> active_after;
  };
  const Case cases[] = {
      {false, "a", "a"},
      {true, "a", "u"},
      {false, std::nullopt, "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make_active);
    Fixture f;
    // Two records of "u": both go, the first one's added_at stays.
    ASSERT_TRUE(save_accounts(f.home.path(),
                              AccountsFile{c.active_before, {account("u", 1, true), account("a"), account("u", 2)}}));
    // The old token is 3000 characters and the new one is short. The load at the end must give
    // exactly "access-u", so nothing of the longer value may remain behind it.
    EXPECT_TRUE(f.store->write_entry("mc-access:u", std::string(3000, 'o')));
    auto saved = save_signed_in_account(f.ctx, login("u", "Renamed", 7000), c.make_active);
    ASSERT_TRUE(saved);
    // Both old records of "u" have become one at the end. It keeps added_at 100 instead of taking
    // the clock's time, takes the login's name, xuid and expiry, and has needs_sign_in cleared
    // although the first old record had it set.
    EXPECT_EQ(*load_accounts(f.core),
              (AccountsFile{c.active_after, {account("a"), Account{"u", "Renamed", "xu", 100, 7000, false}}}));
    EXPECT_EQ(*f.secrets.load_secret("mc-access:u"), "access-u");
  }
}

// The tokens must be stored before the file is written. In the other order, a refused store would
// leave a listed, active account that has no tokens. Refusing removals also has to fail the save,
// since replacing an entry involves removing.
TEST(SaveSignedInAccount, AStoreFailureLeavesTheFileAlone) {
  for (const auto refused : {RefusingStore::Op::write, RefusingStore::Op::remove}) {
    Fixture f;
    ASSERT_TRUE(save_accounts(f.home.path(), AccountsFile{"a", {account("a")}}));
    const std::string before = f.read();
    f.store->refuse = refused;
    auto saved = save_signed_in_account(f.ctx, login("u", "N", 1), true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ErrorKind::secret);
    EXPECT_EQ(f.read(), before);
  }
}

// Each case runs one operation on a list and compares the whole file. Select and mark touch the
// first match only, while remove drops each record with the uuid and then gives an active account
// that is no longer listed to the first one left, or to none when the list is empty.
TEST(AccountOperations, SelectMarkAndRemove) {
  using Op = Result<void> (*)(const AccountContext&, std::string_view);
  struct Case {
    const char* name;
    Op op;
    std::string uuid;
    AccountsFile before;
    std::optional<AccountsFile> after;  // none: fails, file unchanged
  };
  const Case cases[] = {
      {"select acts on the first match",
       select_account,
       "u",
       {"a", {account("a"), account("u", 1), account("u", 2)}},
       AccountsFile{"u", {account("a"), account("u", 1), account("u", 2)}}},
      {"select unknown", select_account, "zz", {"a", {account("a")}}, std::nullopt},
      {"mark the first match",
       mark_needs_sign_in,
       "u",
       {"a", {account("u", 1), account("u", 2)}},
       AccountsFile{"a", {account("u", 1, true), account("u", 2)}}},
      {"mark unknown still rewrites",
       mark_needs_sign_in,
       "zz",
       {"a", {account("a")}},
       AccountsFile{"a", {account("a")}}},
      {"remove the active one",
       remove_account,
       "a",
       {"a", {account("u"), account("a"), account("a")}},
       AccountsFile{"u", {account("u")}}},
      {"remove the last one", remove_account, "a", {"a", {account("a")}}, AccountsFile{}},
      {"remove another keeps active",
       remove_account,
       "u",
       {"a", {account("u"), account("a")}},
       AccountsFile{"a", {account("a")}}},
      {"remove unknown repairs a dangling active",
       remove_account,
       "zz",
       {"zz", {account("a"), account("u")}},
       AccountsFile{"a", {account("a"), account("u")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Compact on disk, so the rewrite of "mark unknown" shows.
    f.write(serialize_accounts_file(c.before));
    // Tokens are stored for the uuid even where the list does not hold it, so the last check also
    // shows that removing an unknown account still clears its credentials.
    EXPECT_TRUE(f.store->write_entry("mc-access:" + c.uuid, "t"));
    EXPECT_TRUE(f.store->write_entry("msa-refresh:" + c.uuid, "r"));
    auto done = c.op(f.ctx, c.uuid);
    // Of the three operations only select fails on an unknown uuid. The compact text is still
    // there afterwards, which proves that nothing was written.
    if (!c.after) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().display(), "unknown account " + c.uuid);
      EXPECT_EQ(f.read(), serialize_accounts_file(c.before));
      continue;
    }
    ASSERT_TRUE(done) << done.error().display();
    // The file began in compact form, so finding the pretty form proves a rewrite even where the
    // list itself did not change.
    EXPECT_EQ(f.read(), json::write_pretty(*c.after));
    // Only remove may touch the stored tokens. Marking an account leaves them, although that
    // account has to sign in again.
    EXPECT_EQ(f.store->entries().empty(), c.op == remove_account);
  }
}

// Credentials go first and the record second. If the record went first and the store then refused,
// the tokens would stay behind with no account listed to remove them through.
TEST(RemoveAccount, AStoreFailureLeavesTheFileAlone) {
  Fixture f;
  ASSERT_TRUE(save_accounts(f.home.path(), AccountsFile{"a", {account("a")}}));
  const std::string before = f.read();
  f.store->refuse = RefusingStore::Op::remove;
  auto removed = remove_account(f.ctx, "a");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, ErrorKind::secret);
  EXPECT_EQ(f.read(), before);
}

// The client id passed below is blank, so a case shows by its error how far the call got: a
// reusable token gives a session, and a due refresh stops at the missing id. A missing refresh
// token or a set flag is reported before the client id is looked at.
TEST(AccountSession, ReusesAFreshTokenAndNeedsTheClientIdOnlyToRefresh) {
  enum class Want { session, expired, unknown, client_id };
  // The ends of the range guard the expiry arithmetic. Subtracting a positive clock time from
  // kBottom, or adding 300 to kTop, would overflow a signed 64-bit integer, yet kBottom must read
  // as expired and kTop as valid.
  constexpr std::int64_t kBottom = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::optional<std::string> uuid;
    std::optional<std::string> active;
    std::optional<std::int64_t> expires_in;  // none: the expiry itself is kBottom / kTop as named
    bool needs_sign_in;
    bool access_token;
    bool refresh_token;
    Want want;
    std::int64_t expiry = 0;
  };
  // The limit is strict: 301 seconds left reuses the token and exactly 300 asks for a refresh. An
  // empty uuid counts as a given one that matches no account; it does not fall back to the active
  // account as an absent uuid does.
  const Case cases[] = {
      {"active account, 301 s left", std::nullopt, "a", 301, false, true, true, Want::session},
      {"given account, not the active one", "b", "a", 4000, false, true, true, Want::session},
      {"hand-edited expiry at the top of the range", std::nullopt, "a", std::nullopt, false, true, true, Want::session,
       kTop},
      // A refresh is due: without a client id it stops before any request.
      {"exactly 300 s left", std::nullopt, "a", 300, false, true, true, Want::client_id},
      {"expired", std::nullopt, "a", -10, false, true, true, Want::client_id},
      {"no stored access token", std::nullopt, "a", 4000, false, false, true, Want::client_id},
      {"hand-edited expiry at the bottom of the range", std::nullopt, "a", std::nullopt, false, true, true,
       Want::client_id, kBottom},
      {"stale token and no refresh token", std::nullopt, "a", 10, false, true, false, Want::expired},
      {"needs sign-in despite a valid token", std::nullopt, "a", 4000, true, true, true, Want::expired},
      {"no active account", std::nullopt, std::nullopt, 4000, false, true, true, Want::expired},
      {"unknown account", "zz", "a", 4000, false, true, true, Want::unknown},
      {"empty uuid given", "", "a", 4000, false, true, true, Want::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::int64_t expiry = c.expires_in ? f.now() + *c.expires_in : c.expiry;
    ASSERT_TRUE(save_accounts(f.home.path(),
                              AccountsFile{c.active, {account("a", expiry, c.needs_sign_in), account("b", expiry)}}));
    const std::string before = f.read();
    // Both accounts get tokens that carry their uuid, so a session built from the wrong account's
    // entry would show in the comparison.
    for (const std::string uuid : {"a", "b"}) {
      if (c.access_token) {
        EXPECT_TRUE(f.store->write_entry("mc-access:" + uuid, "minecraft-token-" + uuid));
      }
      if (c.refresh_token) {
        EXPECT_TRUE(f.store->write_entry("msa-refresh:" + uuid, "microsoft-refresh-" + uuid));
      }
    }
    auto session = account_session(f.ctx, " \t ", c.uuid);
    switch (c.want) {
      case Want::session: {
        ASSERT_TRUE(session) << session.error().display();
        const std::string uuid = c.uuid.value_or("a");
        EXPECT_EQ(*session, (GameSession{uuid, "name-" + uuid, "xuid-" + uuid, "minecraft-token-" + uuid, false}));
        // A token handed out in a session must be known to redact from then on, so that log text
        // holding it is masked.
        EXPECT_EQ(redact("t=minecraft-token-" + uuid), "t=<mc_token>");
        break;
      }
      case Want::expired:
      case Want::client_id:
        ASSERT_FALSE(session);
        // Both failures are of the auth kind and differ in the code, so a caller has to look at
        // the code to choose between signing in again and asking for a client id.
        EXPECT_EQ(session.error().kind, ErrorKind::auth);
        EXPECT_EQ(session.error().sign_in.code,
                  c.want == Want::expired ? SignInCode::session_expired : SignInCode::missing_client_id);
        EXPECT_EQ(session.error().display(), c.want == Want::expired
                                                 ? "Your saved session has expired. Sign in again."
                                                 : "No Microsoft client ID is configured. Add your Azure application "
                                                   "ID in Settings → Accounts.");
        break;
      case Want::unknown:
        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().kind, ErrorKind::invalid);
        EXPECT_EQ(session.error().display(), "unknown account " + *c.uuid);
        break;
    }
    // No outcome here writes the file. Even an expired session leaves needs_sign_in as it was,
    // because the flag is set only when the identity service itself refuses the refresh.
    EXPECT_EQ(f.read(), before);
  }
}

// With 4000 seconds left the token would be reusable if it could be read. A refused read has to
// come back as a store error and must not pass for a token that is absent, which would start a
// refresh or ask for a new sign-in.
TEST(AccountSession, ACredentialStoreFailureIsReturned) {
  Fixture f;
  ASSERT_TRUE(save_accounts(f.home.path(), AccountsFile{"a", {account("a", f.now() + 4000)}}));
  f.store->refuse = RefusingStore::Op::read;
  auto session = account_session(f.ctx, "client", std::nullopt);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().display(), "credential store error: read refused");
}

// The call fails for lack of a client id, but the refresh token has been read by then. Masking
// starts at the read, not at a successful refresh, so an error path cannot let it into a log.
TEST(AccountSession, TheRefreshTokenIsMaskedOnceRead) {
  Fixture f;
  ASSERT_TRUE(save_accounts(f.home.path(), AccountsFile{"a", {account("a", 0)}}));
  EXPECT_TRUE(f.store->write_entry("msa-refresh:a", "M.C999_refresh-value"));
  ASSERT_FALSE(account_session(f.ctx, "", std::nullopt));
  EXPECT_EQ(redact("r=M.C999_refresh-value"), "r=<refresh_token>");
}

// ---- refreshes through the fake sign-in services ----

class AccountRefresh : public ::testing::Test {
 protected:
  static constexpr std::string_view kUuid = "986dec87b7ec47ff89ff033fdb95c4b5";  // the fake's profile
  static constexpr std::string_view kSeeded = "M.C540_BAY.0.U.-stored-refresh-token";

  // Starting the fake once for the suite is cheaper than once for each test. Its scripts, its
  // counters and the tokens it has issued would carry over, so SetUp resets it before anything
  // else.
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    server->reset();
    // The fake accepts only refresh tokens it has been told of or has issued itself, so the seeded
    // one must be registered again after a reset.
    server->script_identity(R"({"accept_refresh_tokens":[")" + std::string(kSeeded) + "\"]}");
    renew();
  }
  // A new home folder and credential store, the services at the fake.
  void renew() {
    // Replaces the whole fixture, which also drops any refusal set on the old store. The client
    // and endpoints are set on core after ctx was built from it, so ctx must see later changes to
    // core.
    fx = std::make_unique<Fixture>();
    fx->core.http = build_http_client();
    fx->core.endpoints = *load_endpoints(server->home());
  }
  // The fake notes requests that it finds wrong in form. Checking for an empty list here covers
  // every test of the group, even those that look only at the outcome.
  void TearDown() override { EXPECT_EQ(server->complaints(), "[]"); }

  // The fake's account, active, with a stored token that expires in `expires_in` seconds, before another account.
  void saved(std::int64_t expires_in, std::string_view refresh = kSeeded) {
    const std::string uuid(kUuid);
    ASSERT_TRUE(save_accounts(
        fx->home.path(),
        AccountsFile{uuid, {Account{uuid, "Old", "1", 100, fx->now() + expires_in, false}, account("b")}}));
    EXPECT_TRUE(fx->store->write_entry("mc-access:" + uuid, "old-minecraft-token"));
    EXPECT_TRUE(fx->store->write_entry("msa-refresh:" + uuid, refresh));
  }
  // An index past the end gives an empty string, so a token that was not issued turns up as a
  // failed comparison instead of an exception.
  std::string issued(std::string_view kind, std::size_t i = 0) {
    const auto tokens = server->issued(kind);
    return i < tokens.size() ? tokens[i] : std::string();
  }
  std::size_t token_requests() { return server->count("/microsoft/consumers/oauth2/v2.0/token"); }
  std::optional<std::string> stored(std::string_view name) { return *fx->secrets.load_secret(name); }

  static test::Fakes* server;
  std::unique_ptr<Fixture> fx;
};

test::Fakes* AccountRefresh::server = nullptr;

// Follows one refresh from end to end: 300 seconds left is just inside the limit, the surrounding
// blanks of the client id are trimmed, and name and xuid come from the services and not from the
// saved record.
TEST_F(AccountRefresh, ATokenWithin300SecondsOfItsEndIsRefreshedAndTheNewTokensSaved) {
  saved(300);
  auto session = account_session(fx->ctx, " client-id ", std::nullopt);
  ASSERT_TRUE(session) << session.error().display();
  const std::string uuid(kUuid);
  EXPECT_EQ(*session, (GameSession{uuid, "HowDoesAuthWork", "2535428506343465", issued("mc_token"), false}));
  EXPECT_EQ(stored("mc-access:" + uuid), issued("mc_token"));
  EXPECT_EQ(stored("msa-refresh:" + uuid), issued("refresh_token"));
  EXPECT_EQ(fx->store->entries().size(), 2u);  // no copy of the refresh token stays
  // The record moves to the end with the new expiry; the active account stays.
  EXPECT_EQ(
      *load_accounts(fx->core),
      (AccountsFile{
          uuid, {account("b"), Account{uuid, "HowDoesAuthWork", "2535428506343465", 100, fx->now() + 86400, false}}}));
  EXPECT_EQ(fx->read().find(issued("mc_token")), std::string::npos);

  // The refresh sent the stored token; the next session reuses the new one without a request.
  const json::Value seen = server->identity();
  EXPECT_EQ(json::write_compact(seen.find("forms")->as_array()->at(0)),
            R"({"fields":[["grant_type","refresh_token"],["client_id","client-id"],["refresh_token",")" +
                std::string(kSeeded) +
                R"("],["scope","XboxLive.signin offline_access"]],)"
                R"("path":"/microsoft/consumers/oauth2/v2.0/token"})");
  // The whole refresh chain takes six requests. The count is the same after the second call, so
  // that session came from the saved token alone.
  EXPECT_EQ(server->requests().size(), 6u);
  EXPECT_EQ(account_session(fx->ctx, "client-id", std::nullopt)->access_token, issued("mc_token"));
  EXPECT_EQ(server->requests().size(), 6u);
}

// Only an answer that rejects the stored grant itself marks the account. A server failure, a wrong
// application or a refusal further along the chain says nothing about the grant, so the account
// must stay usable for another try.
TEST_F(AccountRefresh, ARefusedRefreshMarksTheAccountAndOtherFailuresDoNot) {
  struct Case {
    const char* script;
    SignInCode code;
    bool marked;
  };
  const Case cases[] = {
      {R"("token":["invalid_grant"])", SignInCode::session_expired, true},
      {R"("token":["interaction_required"])", SignInCode::session_expired, true},
      {R"("token":["invalid_client"])", SignInCode::unexpected, false},
      {R"("html_500":["token"])", SignInCode::unexpected, false},
      {R"("xsts":[2148916233])", SignInCode::no_xbox_account, false},
      {R"("profile":["missing"],"entitlements":["none"])", SignInCode::not_owned, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    renew();
    server->reset();
    // A case's script is a bare JSON fragment joined after the accepted tokens, so it must hold
    // whole key and value pairs without outer braces.
    server->script_identity(R"({"accept_refresh_tokens":[")" + std::string(kSeeded) + "\"]," + c.script + "}");
    saved(10);
    const auto before = fx->store->entries();
    auto session = account_session(fx->ctx, "client-id", std::nullopt);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().sign_in.code, c.code) << session.error().display();
    EXPECT_EQ(load_accounts(fx->core)->accounts.front().needs_sign_in, c.marked);
    // A completed refresh would have moved the record to the end and renamed it. Finding "Old"
    // still in front shows that a failure changes at most the flag.
    EXPECT_EQ(load_accounts(fx->core)->accounts.front().name, "Old");
    // The later failures happen after the fake has accepted the refresh token, and still no entry
    // differs: new tokens are stored only once the whole chain has succeeded.
    EXPECT_EQ(fx->store->entries(), before);

    // A marked account asks nothing any more; an unmarked one tries again.
    const std::size_t requests = server->requests().size();
    auto again = account_session(fx->ctx, "client-id", std::nullopt);
    // The request count stays equal exactly when the account is marked, which tests both
    // directions in one line.
    EXPECT_EQ(server->requests().size() == requests, c.marked);
    if (c.marked) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().sign_in.code, SignInCode::session_expired);
    }
  }
}

TEST_F(AccountRefresh, AKeyringThatRefusesTheWriteNeverLosesTheRefreshToken) {
  const std::string uuid(kUuid);
  // Every write refused: the stored refresh token is still the old one, the file unchanged.
  saved(10);
  const std::string file = fx->read();
  fx->store->refuse = RefusingStore::Op::write;
  auto refused = account_session(fx->ctx, "client-id", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::secret);
  EXPECT_EQ(stored("msa-refresh:" + uuid), std::string(kSeeded));
  EXPECT_EQ(fx->read(), file);

  // Only the account's own entry refused, after its old value went: the new token is kept in the copy, and the next
  // session refreshes with it.
  fx->store->only_names_starting = "msa-refresh:";
  // The prefix ends in a colon, so "msa-refresh:" matches the account's own entry but not
  // "msa-refresh-next:", the name of the copy. The copy is therefore written while the real entry
  // is refused.
  auto half = account_session(fx->ctx, "client-id", std::nullopt);
  ASSERT_FALSE(half);
  EXPECT_EQ(stored("msa-refresh:" + uuid), std::nullopt);
  // Index 1, because the fully refused attempt had already used up token 0. That token was lost,
  // but the old one still in the store was accepted again.
  const std::string newest = issued("refresh_token", 1);
  EXPECT_EQ(*load_refresh_token(fx->secrets, uuid), newest);

  fx->store->refuse = RefusingStore::Op::none;
  auto healed = account_session(fx->ctx, "client-id", std::nullopt);
  ASSERT_TRUE(healed) << healed.error().display();
  const json::Value seen = server->identity();
  // Reads the third field of the last form received, which is the refresh_token pair, and takes
  // its value. It must be the token from the copy, since the account's own entry is gone.
  EXPECT_EQ(*seen.find("forms")->as_array()->back().find("fields")->as_array()->at(2).as_array()->at(1).as_str(),
            newest);
  EXPECT_EQ(stored("msa-refresh:" + uuid), issued("refresh_token", 2));
  // Once the own entry holds the latest token the copy is removed, so an outdated one cannot be
  // picked up later.
  EXPECT_EQ(stored("msa-refresh-next:" + uuid), std::nullopt);
}

// A refresh replaces the stored token, so parallel callers must not each spend it. One does the
// work while the others wait and then find the new access token already saved.
TEST_F(AccountRefresh, SessionsOfOneAccountAtOnceRefreshOnce) {
  saved(-5);
  std::vector<std::thread> threads;
  std::vector<std::string> tokens(4);
  for (std::size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] {
      // gtest's ASSERT macros return only from the function they stand in, so the threads just
      // record a token or the error text. Each writes its own slot of a vector sized beforehand,
      // which needs no lock.
      auto session = account_session(fx->ctx, "client-id", std::nullopt);
      tokens[i] = session ? session->access_token : session.error().display();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(token_requests(), 1u);
  for (const auto& token : tokens) EXPECT_EQ(token, issued("mc_token"));
}
