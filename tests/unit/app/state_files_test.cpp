/*
 * Checks that a state file is read whole when it is a regular file within its size cap, and is
 * otherwise refused with an I/O error that names the path and the reason. The first test lays out
 * files, links and a FIFO in a scratch folder, then runs one loop over a table of expectations
 * while counting the bytes read. The second checks the size wording that also appears in those
 * refusals.
 */
#include "core/app/state_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes_read.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes that takes no room: the reader must see its size and leave it unread.
void write_sparse(const fs::path& path, std::int64_t size) {
  test::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(StateFiles, AFileOfItsKindIsReadWholeAndAnythingElseIsLeftUnreadWithItsReason) {
  test::ScratchDir dir;
  test::write_file(dir / "small.txt", "fov:0.0\n");
  test::write_file(dir / "at-cap.txt", std::string(kOptionsFileMaxBytes, 'a'));
  write_sparse(dir / "gib.txt", std::int64_t{1} << 30);
  write_sparse(dir / "over.txt", static_cast<std::int64_t>(kOptionsFileMaxBytes) + 1);
  ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  // /dev/zero reports no size and never ends, so a size check alone would let it through; the kind
  // of file has to be checked on the link's target.
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  fs::create_symlink(dir / "small.txt", dir / "link.txt");

  struct Case {
    const char* name;
    Links links;
    std::optional<std::uint64_t> read;  // the size read whole; none: refused with `detail`
    const char* detail = "";
  };
  const Case cases[] = {
      {"small.txt", Links::follow, 8},
      {"at-cap.txt", Links::follow, kOptionsFileMaxBytes},
      {"gib.txt", Links::follow, std::nullopt, "1 GiB, more than this file ever holds (4 MiB); it was not read"},
      {"over.txt", Links::follow, std::nullopt, "4.0 MiB, more than this file ever holds (4 MiB); it was not read"},
      {"fifo.txt", Links::follow, std::nullopt, "not a regular file"},
      {"zero.txt", Links::follow, std::nullopt, "not a regular file"},
      {"link.txt", Links::follow, 8},
      {"link.txt", Links::refuse, std::nullopt, "a link, not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = test::bytes_read();
    const auto read = read_state_file(dir / c.name, kOptionsFileMaxBytes, c.links);
    // With a cap of 4 MiB the bound is 4194304 + 65536 = 4259840 bytes, so reading gib.txt to its
    // end fails here even if the right error comes back.
    EXPECT_LE(test::bytes_read() - before, kOptionsFileMaxBytes + (std::uint64_t{64} << 10));
    if (c.read) {
      ASSERT_TRUE(read) << read.error().display();
      EXPECT_EQ(read->size(), *c.read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, ErrorKind::io);
      EXPECT_EQ(read.error().target, path_display(dir / c.name));
      EXPECT_EQ(read.error().detail, c.detail);
    }
  }
}

TEST(StateFiles, SizesReadAsThePlayerWouldWriteThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // An exact multiple drops its decimal and a rounded one keeps it: one byte over 4 MiB gives 4.0
  // MiB.
  const Case cases[] = {{0, "0 bytes"},
                        {1023, "1023 bytes"},
                        {1024, "1 KiB"},
                        {1536, "1.5 KiB"},
                        {4 << 20, "4 MiB"},
                        {(4 << 20) + 1, "4.0 MiB"},
                        {std::uint64_t{1} << 30, "1 GiB"},
                        {std::uint64_t{3} << 39, "1.5 TiB"}};
  for (const Case& c : cases) EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace kavro
