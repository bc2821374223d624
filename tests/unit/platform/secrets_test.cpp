// Whole secrets over single credential entries: long values in pieces, replacement, deletion, damaged headers,
// failing stores; and the CurseForge key's lookup order and storage.
#include "core/platform/secrets.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/redact.hpp"
#include "core/catalogue/curseforge_key.hpp"

namespace kavro {
namespace {

using Entries = std::map<std::string, std::string, std::less<>>;

// Gives a test both views of the same data: whole secrets through `secrets` and the raw entries
// beneath them. `entries` must stay declared first, because members are initialized in that order
// and `secrets` is built from it.
struct Stores {
  std::shared_ptr<MemoryCredentialStore> entries = std::make_shared<MemoryCredentialStore>();
  SecretStore secrets{entries};
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A value of up to 1200 bytes is stored as it is under its own name. A longer one is split into
// entries name#0, name#1 and so on, and the name itself holds "chunks:" with their number.
TEST(SecretStore, ShortValuesTakeOneEntryAndLongOnesArePiecesBehindAHeader) {
  struct Case {
    std::string name;
    std::string value;
    Entries expected;
  };
  // The two lengths lie on either side of the limit: 1200 bytes still fit one entry, while 1201
  // need two pieces, of 1200 bytes and 1 byte.
  const std::string exact(1200, 'a');
  const std::string over(1201, 'b');
  // "é" is two bytes: at offset 1199 it would straddle the 1200-byte mark, so the first piece ends before it.
  const std::string straddling = std::string(1199, 'c') + "é" + "tail";
  const std::string three = repeat("x", 3000);
  // In the "utf8" case the text has 1205 bytes and splits into 1199 and 6, because a piece ends
  // early rather than cut a character. In "three", 3000 bytes give 1200, 1200 and 600.
  const std::vector<Case> cases = {
      {"empty", "", {{"empty", ""}}},
      {"exact", exact, {{"exact", exact}}},
      {"over", over, {{"over", "chunks:2"}, {"over#0", std::string(1200, 'b')}, {"over#1", "b"}}},
      {"utf8", straddling, {{"utf8", "chunks:2"}, {"utf8#0", std::string(1199, 'c')}, {"utf8#1", "étail"}}},
      {"three",
       three,
       {{"three", "chunks:3"},
        {"three#0", repeat("x", 1200)},
        {"three#1", repeat("x", 1200)},
        {"three#2", repeat("x", 600)}}},
  };
  for (const auto& c : cases) {
    Stores s;
    ASSERT_TRUE(s.secrets.store_secret(c.name, c.value)) << c.name;
    // Compares the complete contents of the store, so a leftover or misnamed entry fails the case
    // as well.
    EXPECT_EQ(s.entries->entries(), c.expected) << c.name;
    auto loaded = s.secrets.load_secret(c.name);
    // Two levels are checked: the outer result says whether the store worked, the inner optional
    // whether there is a value. An empty secret is present, so the "empty" case passes as well.
    ASSERT_TRUE(loaded && *loaded) << c.name;
    EXPECT_EQ(**loaded, c.value) << c.name;
  }
}

TEST(SecretStore, ReplacingALongValueRemovesItsPiecesAndDeleteRemovesEverything) {
  Stores s;
  EXPECT_TRUE(s.entries->write_entry("other", "kept"));
  ASSERT_TRUE(s.secrets.store_secret("token", repeat("z", 2500)));
  // 2500 bytes make three pieces (1200, 1200, 100); with the header and the unrelated entry that
  // is five.
  ASSERT_EQ(s.entries->entries().size(), 5u);
  // The old pieces have to go with the old header. Once "short" replaces the header, nothing
  // records how many pieces there were.
  ASSERT_TRUE(s.secrets.store_secret("token", "short"));
  EXPECT_EQ(s.entries->entries(), (Entries{{"other", "kept"}, {"token", "short"}}));

  ASSERT_TRUE(s.secrets.store_secret("token", repeat("z", 2500)));
  ASSERT_TRUE(s.secrets.delete_secret("token"));
  EXPECT_EQ(s.entries->entries(), (Entries{{"other", "kept"}}));
  // Deleting a name that doesn't exist succeeds, and loading it gives an empty optional rather
  // than an error.
  EXPECT_TRUE(s.secrets.delete_secret("never-stored"));
  EXPECT_EQ(s.entries->entries(), (Entries{{"other", "kept"}}));
  EXPECT_EQ(*s.secrets.load_secret("never-stored"), std::nullopt);
}

TEST(SecretStore, HeadersAreReadByTheirExactForm) {
  struct Case {
    Entries stored;
    std::optional<std::string> expected;
  };
  // A header is the exact lower-case prefix followed only by a decimal number, with an optional
  // plus, that fits in 64 bits. Anything else is an ordinary value and is returned as it stands. A
  // count of 0 is a valid header and gives an empty string, which differs from no value.
  const std::vector<Case> cases = {
      {{{"k", "chunks:0"}}, ""},
      {{{"k", "chunks:2"}, {"k#0", "ab"}, {"k#1", "cd"}}, "abcd"},
      {{{"k", "chunks:+2"}, {"k#0", "ab"}, {"k#1", "cd"}}, "abcd"},
      {{{"k", "chunks:2"}, {"k#0", "ab"}}, std::nullopt},  // a piece removed by hand: no value, not half of one
      {{{"k", "chunks:"}}, "chunks:"},
      {{{"k", "chunks:-1"}}, "chunks:-1"},
      {{{"k", "chunks:+"}}, "chunks:+"},
      {{{"k", "chunks:2x"}}, "chunks:2x"},
      {{{"k", "chunks:99999999999999999999"}}, "chunks:99999999999999999999"},  // beyond 64 bits
      {{{"k", "Chunks:1"}, {"k#0", "no"}}, "Chunks:1"},
  };
  for (const auto& c : cases) {
    Stores s;
    // The entries are written directly, because `store_secret` would wrap a value that looks like
    // a header.
    for (const auto& [name, value] : c.stored) EXPECT_TRUE(s.entries->write_entry(name, value));
    auto loaded = s.secrets.load_secret("k");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, c.expected) << c.stored.begin()->second;
  }
}

TEST(SecretStore, AShortValueShapedLikeAHeaderReadsBackUnchanged) {
  Stores s;
  ASSERT_TRUE(s.secrets.store_secret("k", "chunks:3"));
  EXPECT_EQ(**s.secrets.load_secret("k"), "chunks:3");
  // Stored bare, "chunks:3" would be read as a header for three pieces that don't exist, and so as
  // no value. It is therefore kept as a single piece behind a "chunks:1" header, though it is far
  // below the size limit.
  EXPECT_EQ(s.entries->entries(), (Entries{{"k", "chunks:1"}, {"k#0", "chunks:3"}}));
  ASSERT_TRUE(s.secrets.store_secret("k", "plain"));
  EXPECT_EQ(s.entries->entries(), (Entries{{"k", "plain"}}));
}

TEST(SecretStore, ADamagedHeaderWithAHugeCountIsDeletedWithoutWalkingEveryNumber) {
  Stores s;
  // The count is the largest 64-bit number. Reading gives up because k#2 is missing, and deleting
  // must remove the two real pieces and the header without trying the remaining numbers, which
  // would never finish.
  EXPECT_TRUE(s.entries->write_entry("k", "chunks:18446744073709551615"));
  EXPECT_TRUE(s.entries->write_entry("k#0", "a"));
  EXPECT_TRUE(s.entries->write_entry("k#1", "b"));
  EXPECT_EQ(*s.secrets.load_secret("k"), std::nullopt);
  ASSERT_TRUE(s.secrets.delete_secret("k"));
  EXPECT_TRUE(s.entries->entries().empty());
}

// Fails every call once `fail_after` calls of the chosen kind have succeeded.
class FailingStore final : public MemoryCredentialStore {
 public:
  enum class Op { read, write, remove };
  FailingStore(Op op, int fail_after) : op_(op), left_(fail_after) {}
  Result<std::optional<std::string>> read_entry(std::string_view name) override {
    // The refusal comes before the base class is called, so a refused call leaves the stored
    // entries untouched.
    if (trip(Op::read)) return fail(CoreError::secret("read refused"));
    return MemoryCredentialStore::read_entry(name);
  }
  Result<void> write_entry(std::string_view name, std::string_view value) override {
    if (trip(Op::write)) return fail(CoreError::secret("write refused"));
    return MemoryCredentialStore::write_entry(name, value);
  }
  Result<bool> remove_entry(std::string_view name) override {
    if (trip(Op::remove)) return fail(CoreError::secret("remove refused"));
    return MemoryCredentialStore::remove_entry(name);
  }

 private:
  // Calls of other kinds don't use up the allowance, because `&&` stops before the decrement. With
  // `left_` at 1, the first matching call sees 1 and passes, the second sees 0 and fails, and
  // later ones see negative numbers and go on failing.
  bool trip(Op op) { return op == op_ && left_-- <= 0; }
  Op op_;
  int left_;
};

TEST(SecretStore, StoreFailuresAreSecretErrorsAndAHalfWrittenValueReadsAsAbsent) {
  auto store = std::make_shared<FailingStore>(FailingStore::Op::write, 1);
  SecretStore secrets(store);
  // The qualified call skips the override, so preparing the old value doesn't consume the one
  // write that may succeed.
  EXPECT_TRUE(store->MemoryCredentialStore::write_entry("k", "old"));
  // The value needs three pieces. The first write stores k#0 and the second is refused, so the
  // header, which is written after the pieces, never appears. A reader can't mistake the
  // unfinished value for a whole one.
  auto stored = secrets.store_secret("k", repeat("v", 3000));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, ErrorKind::secret);
  EXPECT_EQ(stored.error().display(), "credential store error: write refused");
  // The old value went first; the one piece written stays behind without a header and is never read.
  EXPECT_EQ(store->entries(), (Entries{{"k#0", repeat("v", 1200)}}));
  EXPECT_EQ(*secrets.load_secret("k"), std::nullopt);

  auto reading = std::make_shared<FailingStore>(FailingStore::Op::read, 0);
  EXPECT_EQ(SecretStore(reading).load_secret("k").error().display(), "credential store error: read refused");
  // A delete that cannot read the entry writes nothing either.
  EXPECT_FALSE(SecretStore(reading).store_secret("k", "new"));
  EXPECT_TRUE(reading->entries().empty());

  // 2000 bytes make two pieces and a header. The two SecretStore objects share `removing`, so the
  // count of removals carries over from the store to the delete. While the header remains, a later
  // delete can still learn how many pieces there are.
  auto removing = std::make_shared<FailingStore>(FailingStore::Op::remove, 1);
  EXPECT_TRUE(SecretStore(removing).store_secret("k", repeat("w", 2000)));
  EXPECT_FALSE(SecretStore(removing).delete_secret("k"));
  EXPECT_EQ(removing->entries().count("k"), 1u);  // the header stays while a piece could not be removed
}

// The two values differ in letter and in number of pieces, 5 for 5000 bytes and 3 for 3000, so any
// mixture would show. Loading has to be kept apart from storing as well: a store removes the old
// value first, and a load in between would find nothing.
TEST(SecretStore, ConcurrentWritersOfOneNameNeverMixTheirPieces) {
  Stores s;
  const std::string a = repeat("a", 5000), b = repeat("b", 3000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(s.secrets.store_secret("k", t % 2 ? a : b));
        auto value = s.secrets.load_secret("k");
        ASSERT_TRUE(value && *value);
        // Another thread may have stored its value since this one wrote, so either value is right
        // as long as it is whole.
        EXPECT_TRUE(**value == a || **value == b);
      }
    });
  for (auto& thread : threads) thread.join();
}

// ---- the CurseForge key ----

TEST(CurseForgeKey, TheEnvironmentComesFirstTrimmedThenTheStoredEntryAsStored) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> entry;
    std::optional<std::string> expected;
  };
  // A variable that is blank after trimming, or that isn't valid UTF-8, counts as unset and the
  // stored entry is used. The entry keeps its spaces, but one made only of blanks gives no key.
  const std::vector<Case> cases = {
      {"  env-key-0001 \t", "stored-key-0001", "env-key-0001"},
      {" \t ", "stored-key-0002", "stored-key-0002"},
      {std::string("\xff\xfe-not-utf8"), "stored-key-0003", "stored-key-0003"},
      {std::nullopt, " stored-key-0004", " stored-key-0004"},  // not trimmed
      {std::nullopt, "   ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Stores s;
    if (c.entry) {
      EXPECT_TRUE(s.entries->write_entry(kCurseForgeKeyEntry, *c.entry));
    }
    std::vector<std::pair<std::string, std::string>> variables;
    if (c.variable) variables.emplace_back(kCurseForgeKeyVariable, *c.variable);
    auto key = curseforge_api_key(s.secrets, fixed_env(variables));
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, c.expected);
    if (c.expected) {
      // Looking the key up also makes it known to `redact`. The expected keys all differ, so a key
      // known from an earlier case can't make a later one pass. For the untrimmed entry, the
      // leading space is part of what gets replaced.
      EXPECT_EQ(redact("key=" + *c.expected), "key=<curseforge_key>");
    }
  }
}

TEST(CurseForgeKey, AStoreThatFailsIsAnErrorUnlessItCannotBeReachedOrTheVariableIsSet) {
  auto refusing = std::make_shared<FailingStore>(FailingStore::Op::read, 0);
  auto refused = curseforge_api_key(SecretStore(refusing), fixed_env({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::secret);
  // A key in the variable is enough, even though this store refuses each read. The variable's name
  // is spelled out here, so a change to the constant would be noticed.
  EXPECT_EQ(**curseforge_api_key(SecretStore(refusing), fixed_env({{"KAVRO_CURSEFORGE_KEY", "env-key-0005"}})),
            "env-key-0005");

  // Stands for a machine without a credential service. Such an error means "no key", unlike the
  // refusal above, which is passed on to the caller. The override may be private because it is
  // called through the base class.
  class Unreachable final : public MemoryCredentialStore {
    Result<std::optional<std::string>> read_entry(std::string_view) override {
      return fail(unreachable_store_error("Cannot autolaunch D-Bus without X11 $DISPLAY"));
    }
  };
  auto none = curseforge_api_key(SecretStore(std::make_shared<Unreachable>()), fixed_env({}));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST(CurseForgeKey, StoringTrimsAndABlankKeyDeletes) {
  Stores s;
  ASSERT_TRUE(store_curseforge_key(s.secrets, "  new-key-0006\n"));
  // The entry name is written out so that renaming the constant fails here: keys already stored
  // under the old name would no longer be found.
  EXPECT_EQ(s.entries->entries(), (Entries{{"curseforge-api-key", "new-key-0006"}}));
  ASSERT_TRUE(store_curseforge_key(s.secrets, " \t"));
  EXPECT_TRUE(s.entries->entries().empty());
  // Stored anew so that the call with no value has something to delete; the blank key has just
  // emptied the store.
  ASSERT_TRUE(store_curseforge_key(s.secrets, "new-key-0007"));
  ASSERT_TRUE(store_curseforge_key(s.secrets, std::nullopt));
  EXPECT_TRUE(s.entries->entries().empty());
}

}  // namespace
}  // namespace kavro
