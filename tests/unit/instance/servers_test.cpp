/*
 * Checks listing, adding and removing servers in a game folder's servers.dat, using real files in
 * a scratch folder. A test puts bytes in place, calls the function under test, then compares the
 * file byte for byte or reads the list back. The file servers.dat_old doubles as evidence of
 * writing: a change to an existing file leaves the earlier bytes there, while its absence shows
 * that a refused or needless change stopped before writing.
 */
#include "core/instance/servers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

std::string fixture(std::string_view name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / name); }

// GoogleTest builds a new fixture object for each test, so each has a scratch folder of its own
// and no servers.dat until it makes one.
class Servers : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.path(); }
  fs::path file() const { return dir_.path() / "servers.dat"; }
  fs::path old_file() const { return dir_.path() / "servers.dat_old"; }
  void put(std::string_view bytes) const { test::write_file(file(), bytes); }
  // Uses EXPECT because ASSERT returns without a value, which a non-void function can't do. A
  // failed read is recorded and gives an empty list, so tests that expect a failure call
  // list_servers themselves.
  std::vector<ServerEntry> listed() const {
    auto servers = list_servers(game());
    EXPECT_TRUE(servers) << servers.error().display();
    return servers ? *servers : std::vector<ServerEntry>{};
  }
  test::ScratchDir dir_;
};

TEST_F(Servers, MissingFileListsNothingAndIsCreatedByAChange) {
  EXPECT_TRUE(listed().empty());
  EXPECT_FALSE(fs::exists(file()));
  // Removing from a missing file succeeds and still writes an empty list. The file is then deleted
  // so that the add starts from nothing too.
  ASSERT_TRUE(remove_server(game(), "nowhere"));
  EXPECT_EQ(test::read_file(file()), fixture("servers_empty.dat"));
  fs::remove(file());
  ASSERT_TRUE(add_server(game(), "Home", "mc.example.com"));
  EXPECT_EQ(listed(), (std::vector<ServerEntry>{{"Home", "mc.example.com", std::nullopt}}));
}

TEST_F(Servers, ListsGameWrittenFiles) {
  put(fixture("servers_1.12.2.dat"));
  EXPECT_EQ(listed(), (std::vector<ServerEntry>{{"GameServer", "gameserver.eastus.cloudapp.azure.com", std::nullopt}}));
  put(fixture("servers_with_icons.dat"));
  const auto servers = listed();
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0].name, "DawnCraft");
  EXPECT_EQ(servers[0].address, "some-hunters.mine.game");
  ASSERT_TRUE(servers[0].icon);
  EXPECT_TRUE(servers[0].icon->starts_with("iVBORw0KGgo"));
}

TEST_F(Servers, AddAndRemoveKeepEveryOtherEntryByteForByte) {
  for (const char* name : {"servers_with_icons.dat", "servers_felix_qol.dat", "servers_1.12.2.dat"}) {
    const auto original = fixture(name);
    put(original);
    // The add strips the outer blanks: " New one " is saved as "New one". The address must be
    // absent from all three fixtures, or the add would write nothing and the remove would take an
    // original entry.
    ASSERT_TRUE(add_server(game(), " New one ", "\tnew.example.org "));
    // Compared before the removal, because a remove replaces the old copy as well.
    EXPECT_EQ(test::read_file(old_file()), original) << name;
    const auto added = listed();
    EXPECT_EQ(added.back(), (ServerEntry{"New one", "new.example.org", std::nullopt})) << name;
    ASSERT_TRUE(remove_server(game(), "new.example.org"));
    EXPECT_EQ(test::read_file(file()), original) << name;
  }
}

TEST_F(Servers, RemovingOneServerLeavesTheOthersAsTheyWere) {
  const auto original = fixture("servers_felix_qol.dat");
  put(original);
  auto root = parse_nbt(original);
  ASSERT_TRUE(root);
  // A reference into root, not a copy: the erase below changes the tree from which write_nbt makes
  // the expected bytes. With two entries or more, at least one is left to compare.
  auto& items = root->find("servers")->list()->items;
  ASSERT_GE(items.size(), 2u);
  const auto address = items[0].compound()->find("ip")->string()->text();
  items.erase(items.begin());
  ASSERT_TRUE(remove_server(game(), address));
  EXPECT_EQ(test::read_file(file()), write_nbt(*root));
}

TEST_F(Servers, AddRefusesBlankOrSpacedAddressesAndTouchesNothing) {
  put(fixture("servers_1.12.2.dat"));
  // The first two are empty once trimmed; the others hold a blank inside, out of reach of
  // trimming. U+00A0 is the no-break space, so the check covers more than ASCII blanks.
  for (const char* address : {"", "  \t", "a b", "mc.example.com\u00A0x"}) {
    auto result = add_server(game(), "x", address);
    ASSERT_FALSE(result) << address;
    EXPECT_EQ(result.error().kind, ErrorKind::invalid);
    EXPECT_EQ(result.error().display(), "Enter a server address like play.example.com");
  }
  EXPECT_EQ(test::read_file(file()), fixture("servers_1.12.2.dat"));
  EXPECT_FALSE(fs::exists(old_file()));
}

TEST_F(Servers, AnAddressTooLongForTheFileIsRefusedNotCut) {
  put(fixture("servers_1.12.2.dat"));
  // 65535 bytes fit; one more, or a NUL that the file stores as two bytes, do not.
  const std::string longest(65535, 'a');
  ASSERT_TRUE(add_server(game(), "x", longest));
  const std::string written = test::read_file(file());
  // The limit counts stored bytes: the second address has 65,535 characters, as many as the
  // accepted one, but takes 65,534 + 2 = 65,536 bytes.
  for (const std::string& address : {std::string(65536, 'b'), std::string(65534, 'c') + std::string(1, '\0')}) {
    auto result = add_server(game(), "x", address);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "This server address is too long to be saved.");
  }
  EXPECT_EQ(test::read_file(file()), written);
  EXPECT_EQ(list_servers(game())->back().address, longest);
}

TEST_F(Servers, AChangeThatWouldNotReadBackWritesNothing) {
  // 12 bytes that read: an unnamed root holding a list of 1,048,575 End values and no "servers" list. With the
  // server added it would hold more values than the reader takes.
  const std::string ends("\x0A\x00\x00\x09\x00\x00\x00\x00\x0F\xFF\xFF\x00", 12);
  put(ends);
  // The file reads as it stands, so the refusal below comes from the changed content, not from
  // damaged input.
  ASSERT_TRUE(list_servers(game()));
  auto added = add_server(game(), "Home", "mc.example.com");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ErrorKind::invalid);
  EXPECT_EQ(test::read_file(file()), ends);
  EXPECT_FALSE(fs::exists(old_file()));
  EXPECT_TRUE(list_servers(game()));
}

TEST_F(Servers, AddingAPresentAddressWritesNothing) {
  put(fixture("servers_1.12.2.dat"));
  // The address alone, once trimmed, decides whether a server is present; the different name is
  // ignored.
  ASSERT_TRUE(add_server(game(), "Other name", " gameserver.eastus.cloudapp.azure.com "));
  EXPECT_FALSE(fs::exists(old_file()));
  EXPECT_EQ(listed().size(), 1u);
  // Letter case counts: this one is new, and a blank name becomes the address.
  ASSERT_TRUE(add_server(game(), " ", "GameServer.eastus.cloudapp.azure.com"));
  EXPECT_EQ(listed().back().name, "GameServer.eastus.cloudapp.azure.com");
}

TEST_F(Servers, RemoveMatchesExactlyAndRewritesEvenWhenNothingMatched) {
  NbtCompound root;
  // 10 is the NBT type of a compound, the kind of item pushed below. Of the five items, three have
  // a text "ip" and are listed; the one without and the one holding a number just stay in the
  // file.
  NbtList list{10, {}};
  for (const char* ip : {"a.example", "b.example", "a.example"}) {
    NbtCompound server;
    server.append("ip", NbtTag::text(ip));
    list.items.push_back(NbtTag{std::move(server)});
  }
  NbtCompound no_ip;
  no_ip.append("name", NbtTag::text("no address"));
  list.items.push_back(NbtTag{std::move(no_ip)});
  NbtCompound numeric_ip;
  numeric_ip.append("ip", NbtTag{std::int32_t{5}});
  list.items.push_back(NbtTag{std::move(numeric_ip)});
  root.append("servers", NbtTag{std::move(list)});
  root.append("extra", NbtTag{std::int8_t{1}});
  const auto original = write_nbt(root);
  put(original);

  EXPECT_EQ(listed().size(), 3u);
  // Remove doesn't trim as add does, so the leading blank makes this match nothing. The old copy
  // still appears, which shows that the file was rewritten, with the same bytes.
  ASSERT_TRUE(remove_server(game(), " a.example"));
  EXPECT_EQ(test::read_file(old_file()), original);
  EXPECT_EQ(test::read_file(file()), original);

  // Both entries with this address go, so 5 - 2 = 3 items stay, of which only b.example can be
  // listed.
  ASSERT_TRUE(remove_server(game(), "a.example"));
  auto after = parse_nbt(test::read_file(file()));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->find("servers")->list()->items.size(), 3u);
  EXPECT_EQ(listed(), (std::vector<ServerEntry>{{"b.example", "b.example", std::nullopt}}));
  EXPECT_EQ(after->find("extra")->integer(), 1);
}

TEST_F(Servers, NamesIconsAndUnusualTextsAreListedAsTheRowsSay) {
  NbtCompound root;
  NbtList list{10, {}};
  NbtCompound empty_name;
  empty_name.append("name", NbtTag::text(""));
  empty_name.append("ip", NbtTag::text("one.example"));
  // An empty icon text is listed as an empty string, while the icon of another type below is
  // listed as none.
  empty_name.append("icon", NbtTag::text(""));
  list.items.push_back(NbtTag{std::move(empty_name)});
  NbtCompound wrong_icon;
  wrong_icon.append("ip", NbtTag::text("two.example"));
  wrong_icon.append("icon", NbtTag{std::int8_t{0}});
  list.items.push_back(NbtTag{std::move(wrong_icon)});
  root.append("servers", NbtTag{std::move(list)});
  put(write_nbt(root));
  EXPECT_EQ(listed(), (std::vector<ServerEntry>{{"one.example", "one.example", ""},
                                                {"two.example", "two.example", std::nullopt}}));

  // The explicit length keeps the text from ending at its NUL: 5 bytes for "Base ", 1 for the NUL,
  // 1 for the space and 4 for the emoji make 11.
  const std::string name("Base \0 😀", 11);
  ASSERT_TRUE(add_server(game(), name, "three.example"));
  EXPECT_EQ(listed().back().name, name);
}

TEST_F(Servers, DamagedFilesFailWithTheReaderMessage) {
  // An empty file is an error, unlike a missing one, which lists nothing.
  put("");
  auto empty = list_servers(game());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "servers.dat is truncated");
  put("\x08");
  EXPECT_EQ(list_servers(game()).error().display(), "servers.dat does not start with a compound");
  EXPECT_FALSE(add_server(game(), "x", "x.example"));
  EXPECT_EQ(test::read_file(file()), "\x08");
}

TEST_F(Servers, AServersEntryThatIsNoListIsRefusedByAddOnly) {
  NbtCompound root;
  // Listing takes a "servers" value of another type as no servers, and remove finds nothing to
  // match, so both succeed. Add has no list to append to and refuses.
  root.append("servers", NbtTag{std::int32_t{3}});
  put(write_nbt(root));
  auto added = add_server(game(), "x", "x.example");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().display(), "servers.dat has no server list");
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(remove_server(game(), "x.example"));

  // A list whose elements are not compounds stays as it is rather than being mixed.
  NbtCompound strings;
  // 8 is the NBT type of a string. An NBT list has one element type, so a compound can't join this
  // one.
  strings.append("servers", NbtTag{NbtList{8, {NbtTag::text("x")}}});
  put(write_nbt(strings));
  EXPECT_FALSE(add_server(game(), "x", "x.example"));
  EXPECT_EQ(test::read_file(file()), write_nbt(strings));
}

TEST_F(Servers, TheOldCopyNeverWritesThroughALink) {
  test::ScratchDir elsewhere;
  const auto target = elsewhere / "precious.txt";
  test::write_file(target, "keep me");
  // The link takes the old copy's place before the change. Writing through it would overwrite
  // precious.txt, so the link itself has to give way to a regular file.
  fs::create_symlink(target, old_file());
  put(fixture("servers_1.12.2.dat"));
  ASSERT_TRUE(add_server(game(), "x", "x.example"));
  EXPECT_EQ(test::read_file(target), "keep me");
  EXPECT_FALSE(fs::is_symlink(old_file()));
  EXPECT_EQ(test::read_file(old_file()), fixture("servers_1.12.2.dat"));
}

}  // namespace
}  // namespace kavro
