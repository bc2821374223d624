/*
 * Builds gzip and zip data for tests and reads zips back, either through the zip reader or from
 * the raw bytes. The helpers that write files abort on failure, so a broken setup stops the run at
 * once; the reading ones give none or an empty list instead. end_as_zip64 works on a finished
 * archive, such as one from write_zip, and changes it in place. le and put_le handle the
 * little-endian fields of the raw records.
 */
#include "support/archives.hpp"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "core/base/zip.hpp"

namespace kavro::test {

std::string gzip_bytes(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
  // format.
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case, so a single deflate call with Z_FINISH has room to finish;
  // the unused rest is cut off below.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto writer = ZipWriter::create(path);
  if (!writer) std::abort();
  for (const auto& [name, bytes] : entries)
    if (!writer->add_bytes(name, bytes)) std::abort();
  if (!std::move(*writer).commit()) std::abort();
}

namespace {
// Starts at the highest byte and works down: 2E 01 gives 0x012E, 302. The caller makes sure the
// bytes exist, and size is at most 4 to fit the result. The unsigned cast stops bytes from 0x80 up
// from spreading their sign.
std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_le(std::string& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
}  // namespace

void end_as_zip64(const std::filesystem::path& path) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Without a comment the end record is exactly the last 22 bytes, so its signature has to be
  // right there.
  if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\x05\x06") != 0) std::abort();
  const std::size_t end = bytes.size() - 22;
  const std::uint64_t entries = le(bytes, end + 10, 2);
  const std::uint64_t directory_size = le(bytes, end + 12, 4);
  const std::uint64_t directory_offset = le(bytes, end + 16, 4);
  std::string tail;
  put_le(tail, 0x06064b50, 4);  // zip64 end record
  // The size field leaves out the signature and itself: 56 - 12 = 44.
  put_le(tail, 44, 8);
  put_le(tail, 45, 2);
  put_le(tail, 45, 2);
  put_le(tail, 0, 4);
  put_le(tail, 0, 4);
  put_le(tail, entries, 8);
  put_le(tail, entries, 8);
  put_le(tail, directory_size, 8);
  put_le(tail, directory_offset, 8);
  put_le(tail, 0x07064b50, 4);  // its locator
  put_le(tail, 0, 4);
  // The zip64 record takes the old end record's place, so it starts at end.
  put_le(tail, end, 8);
  put_le(tail, 1, 4);
  put_le(tail, 0x06054b50, 4);  // the end record
  put_le(tail, 0, 4);
  put_le(tail, 0xFFFF, 2);
  put_le(tail, 0xFFFF, 2);
  put_le(tail, 0xFFFFFFFF, 4);
  put_le(tail, 0xFFFFFFFF, 4);
  put_le(tail, 0, 2);
  bytes.replace(end, 22, tail);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here makes a late write error visible; the destructor would swallow it.
  if (!out.flush()) std::abort();
}

std::optional<std::string> zip_entry(const std::filesystem::path& archive_path, std::string_view name) {
  auto archive = ZipArchive::open(archive_path);
  if (!archive) return std::nullopt;
  auto bytes = archive->read(name, std::numeric_limits<std::uint64_t>::max());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<CentralEntry> central_directory(std::string_view bytes) {
  std::vector<CentralEntry> entries;
  // Searching from the back finds the record even when an archive comment follows it.
  const auto end = bytes.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos) return entries;
  const auto count = le(bytes, end + 10, 2);
  std::size_t at = le(bytes, end + 16, 4);
  // The bound covers the fixed 46 bytes of a record; a name running past the end is cut short by
  // substr.
  for (std::uint32_t i = 0; i < count && at + 46 <= bytes.size(); ++i) {
    CentralEntry e;
    e.made_by = static_cast<std::uint16_t>(le(bytes, at + 4, 2));
    e.flags = static_cast<std::uint16_t>(le(bytes, at + 8, 2));
    e.method = static_cast<std::uint16_t>(le(bytes, at + 10, 2));
    e.dos_time = static_cast<std::uint16_t>(le(bytes, at + 12, 2));
    e.dos_date = static_cast<std::uint16_t>(le(bytes, at + 14, 2));
    const auto name_length = le(bytes, at + 28, 2);
    const auto extra_length = le(bytes, at + 30, 2);
    const auto comment_length = le(bytes, at + 32, 2);
    e.external = le(bytes, at + 38, 4);
    e.name = std::string(bytes.substr(at + 46, name_length));
    entries.push_back(std::move(e));
    // Three variable parts follow the fixed 46 bytes: with an 8-byte name and nothing else, the
    // next record is 54 bytes on.
    at += 46 + name_length + extra_length + comment_length;
  }
  return entries;
}

}  // namespace kavro::test
