#include "support/archives.hpp"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>

namespace kavro::test {

std::string gzip_bytes(std::string_view data) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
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
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) std::abort();
  for (const auto& [name, bytes] : entries) {
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::copy(bytes.begin(), bytes.end(), copy);
    zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) std::abort();
  }
  if (zip_close(archive) < 0) std::abort();
}

std::optional<std::string> zip_entry(const std::filesystem::path& archive_path, std::string_view name) {
  int error = 0;
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &error), &zip_discard);
  if (!archive) return std::nullopt;
  zip_file_t* file = zip_fopen(archive.get(), std::string(name).c_str(), 0);
  if (!file) return std::nullopt;
  std::string out;
  char buffer[4096];
  zip_int64_t n = 0;
  while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  zip_fclose(file);
  if (n < 0) return std::nullopt;
  return out;
}

namespace {
std::uint32_t le(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}
}  // namespace

std::vector<CentralEntry> central_directory(std::string_view bytes) {
  std::vector<CentralEntry> entries;
  const auto end = bytes.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos) return entries;
  const auto count = le(bytes, end + 10, 2);
  std::size_t at = le(bytes, end + 16, 4);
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
    at += 46 + name_length + extra_length + comment_length;
  }
  return entries;
}

}  // namespace kavro::test
