// Zip archives: reading one from a file or from bytes in memory, entry by entry and capped by the bytes an entry
// really gives; listing a file's entry names cheaply; and writing an archive from files and bytes. The only place
// that speaks to libzip.
//
// Errors: a file that cannot be opened is an io error naming it; everything the archive itself gets wrong (not a
// zip, damaged data, a checksum that disagrees, an entry over its cap) is an archive error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

// libzip's handles, kept opaque here.
struct zip;
struct zip_file;
struct zip_source;

namespace kavro {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;                   // UTF-8; a name neither flagged as UTF-8 nor valid UTF-8 is read as CP437
  std::uint64_t size = 0;             // as the archive declares it: a hint, never a limit
  std::uint64_t compressed_size = 0;  // as declared; with `size`, how far the entry claims to inflate
  std::uint32_t unix_mode = 0;        // type and permission bits; 0 when the entry was not made on Unix
  bool directory = false;             // the name ends in '/' or the Unix mode says folder
};

// One entry opened for reading in pieces; it must not outlive its archive.
class ZipEntryReader {
 public:
  // The next bytes of the entry, empty at its end; valid until the next call. Errors (archive): damaged data, or a
  // checksum that disagrees with the directory, found when the end is reached. The declared size is not checked.
  Result<std::string_view> next();

 private:
  friend class ZipArchive;
  struct Closer {
    void operator()(::zip_file* file) const;
  };
  explicit ZipEntryReader(::zip_file* file);
  std::unique_ptr<::zip_file, Closer> file_;
  std::vector<char> buffer_;
};

// An archive opened for reading. Not for use by two threads at once.
class ZipArchive {
 public:
  // The archive in the file at `path`. Errors: io naming the path when it cannot be opened, archive when it holds
  // no readable zip or is no regular file (a FIFO or a device is never read).
  static Result<ZipArchive> open(const std::filesystem::path& path);
  // The archive in `bytes`, which are read in place and must outlive it; no bytes at all are an archive without
  // entries. Errors: archive.
  static Result<ZipArchive> open_bytes(std::string_view bytes);

  std::uint64_t entry_count() const;
  // The entry at `index` (below entry_count()). Errors: archive when its name cannot be read.
  Result<ZipEntry> entry(std::uint64_t index);
  // The index of the entry with exactly this name as entry() gives it (a CP437 name converted to UTF-8); none when
  // there is none.
  std::optional<std::uint64_t> find(std::string_view name);
  // Opens the entry at `index` for reading. Errors: archive (an encrypted entry, an unknown compression).
  Result<ZipEntryReader> open_entry(std::uint64_t index);
  // The whole entry at `index`. Refused (archive error) when it declares or gives more than `max_bytes`: the bytes
  // it gives are counted, so a declared size that lies does not let more through.
  Result<std::string> read(std::uint64_t index, std::uint64_t max_bytes);
  // The same for the entry named `name` as find() takes it; absent is an archive error.
  Result<std::string> read(std::string_view name, std::uint64_t max_bytes);

 private:
  struct Closer {
    void operator()(::zip* archive) const;
  };
  explicit ZipArchive(::zip* archive);
  std::unique_ptr<::zip, Closer> archive_;
};

// The stored names of the first `limit` entries of the zip file at `path`, in archive order, zip64 included.
// Reads only the central directory, as ZipDirectory does. A directory that breaks off early gives the names before
// the break. Errors: io when the file cannot be opened or read, archive when it is no regular file or has no end
// record.
Result<std::vector<std::string>> read_zip_names(const std::filesystem::path& path, std::size_t limit);

// A few named entries of an archive read without libzip, whose open converts every entry's DOS time through the
// local time zone (a look at the zone file under the C library's lock, per entry): that cost, not the entry read,
// dominates reading one descriptor from each of hundreds of jars. Names are matched byte for byte as stored, so a
// name the archive keeps in CP437 is found by its stored bytes only. Only stored and deflated entries are read.
class ZipDirectory {
 public:
  struct Source;
  // The archive in the file at `path`, or in `bytes` (read in place: they must outlive it). A directory that breaks
  // off early holds the entries before the break. Errors as read_zip_names'.
  static Result<ZipDirectory> open(const std::filesystem::path& path);
  static Result<ZipDirectory> open_bytes(std::string_view bytes);
  ZipDirectory(ZipDirectory&&) noexcept;
  ZipDirectory& operator=(ZipDirectory&&) noexcept;
  ~ZipDirectory();

  // The whole first entry stored under exactly `name`, checked against its CRC-32. Refused (archive error) when it
  // declares or gives more than `max_bytes`, as ZipArchive::read. Errors: archive when there is no such entry, it is
  // encrypted, of another method or damaged; io when the file cannot be read.
  [[nodiscard]] Result<std::string> read(std::string_view name, std::uint64_t max_bytes) const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
  };
  explicit ZipDirectory(std::unique_ptr<Source> source);
  Result<void> index();
  std::unique_ptr<Source> source_;
  std::vector<Entry> entries_;
};

// How an entry is written: deflated at a level, with a fixed time and Unix mode, so that equal inputs give equal
// archives.
struct ZipEntryStyle {
  int deflate_level = 6;
  std::uint16_t dos_time = 0;         // 00:00:00
  std::uint16_t dos_date = 0x21;      // 1980-01-01: (0 << 9) | (1 << 5) | 1
  std::uint32_t unix_mode = 0100644;  // a plain file, rw-r--r--
};

// An archive being written. Nothing reaches `path` before commit(); an abandoned writer leaves the path as it was.
class ZipWriter {
 public:
  // Starts an archive that will replace whatever is at `path`. Errors: io naming the path.
  static Result<ZipWriter> create(const std::filesystem::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Adds an entry whose bytes are read from `source` during commit(), opened then and never through a symbolic link.
  // Its size is not known beforehand, so the entry is written with zip64 sizes and may exceed 4 GiB.
  //
  // `name` is stored byte for byte. A UTF-8 name beyond ASCII carries the UTF-8 flag (unless it holds a control
  // character: libzip stores that one unflagged); any other name goes unflagged, which unzip, libarchive and the
  // like take as raw bytes here. Errors (archive, naming the entry): a name that cannot be stored as it is (a NUL,
  // over 65535 bytes, or bytes that are not UTF-8 but that libzip would flag as such: an overlong form, a
  // surrogate), or one the archive already holds as libzip compares names (it reads an unflagged name as CP437, so
  // "caf\xE9" clashes with "cafΘ").
  Result<void> add_file(std::string_view name, const std::filesystem::path& source, const ZipEntryStyle& style = {});
  // Adds an entry holding `bytes`, its name as add_file() takes it. Errors: archive.
  Result<void> add_bytes(std::string_view name, std::string_view bytes, const ZipEntryStyle& style = {});

  // Writes the archive to a temporary file beside `path` and renames it into place; an archive without entries is
  // its end record alone. On failure nothing is left behind and `path` is as it was. Errors: io naming the first
  // source file that could not be read, io naming `path` for a failure of the system, archive otherwise.
  Result<void> commit() &&;

 private:
  struct SourceFailure;
  struct Closer {
    void operator()(::zip* archive) const;
  };
  ZipWriter(::zip* archive, std::filesystem::path path);
  // Adds the entry from a source it takes over (freed on failure too) and gives it its style.
  Result<void> add_entry(std::string_view name, ::zip_source* source, const ZipEntryStyle& style);
  std::unique_ptr<::zip, Closer> archive_;
  std::filesystem::path path_;
  std::unique_ptr<SourceFailure> failure_;
  std::uint64_t entries_ = 0;
};

}  // namespace kavro
