#include "core/base/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/files.hpp"
#include "core/base/inflate.hpp"
#include "core/base/text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::uint8_t kUnixHost = ZIP_OPSYS_UNIX;

// libzip's description of a fault, by its kind.
std::string fault_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string detail = zip_error_strerror(&error);
  zip_error_fini(&error);
  switch (code) {
    case ZIP_ER_NOENT: return "specified file not found in archive";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return "provided password is incorrect";
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP: return fmt::format("unsupported Zip archive: {}", detail);
    case ZIP_ER_SEEK:
    case ZIP_ER_READ:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL:
    case ZIP_ER_CLOSE:
    case ZIP_ER_WRITE: return "i/o error";
    default: return fmt::format("invalid Zip archive: {}", detail);
  }
}

CoreError fault(int code) { return CoreError::archive(fault_text(code)); }
CoreError fault(zip_error_t* error) { return fault(zip_error_code_zip(error)); }

// The writer's errors keep libzip's own words.
CoreError writer_fault(zip_t* archive) { return CoreError::archive(zip_error_strerror(zip_get_error(archive))); }

CoreError entry_fault(std::string_view name, std::string_view why) {
  return CoreError::archive(fmt::format("cannot add the entry {}: {}", lossy_utf8_text(name), why));
}

// libzip turns every entry's DOS time into a time_t with mktime as it reads the central directory, and the C
// library takes its time-zone lock (and looks at the zone file) on each call: jars opened on several threads at
// once wait on that lock in turn for every entry, far longer than one open after another takes.
std::mutex& open_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// ---- reading ----

void ZipEntryReader::Closer::operator()(zip_file_t* file) const { zip_fclose(file); }

ZipEntryReader::ZipEntryReader(zip_file_t* file) : file_(file), buffer_(kChunkBytes) {}

Result<std::string_view> ZipEntryReader::next() {
  const zip_int64_t got = zip_fread(file_.get(), buffer_.data(), buffer_.size());
  if (got < 0) return fail(fault(zip_file_get_error(file_.get())));
  return std::string_view(buffer_.data(), static_cast<std::size_t>(got));
}

void ZipArchive::Closer::operator()(zip_t* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(zip_t* archive) : archive_(archive) {}

Result<ZipArchive> ZipArchive::open(const fs::path& path) {
  // O_NONBLOCK: a FIFO under an archive's name must not hold the open until a writer comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(io_error_errno(path));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(io_error_errno(path));
  if (!S_ISREG(info.st_mode))
    return fail(CoreError::archive(fmt::format("{} is not a regular file", path_display(path))));
  int code = 0;
  zip_t* archive = nullptr;
  {
    std::lock_guard one(open_lock());
    archive = zip_fdopen(fd.get(), ZIP_RDONLY, &code);
  }
  if (!archive) return fail(fault(code));
  fd.release();  // the archive closes it from now on
  return ZipArchive(archive);
}

Result<ZipArchive> ZipArchive::open_bytes(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    CoreError failure = fault(&error);
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  zip_t* archive = nullptr;
  {
    std::lock_guard one(open_lock());
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  }
  if (!archive) {
    zip_source_free(source);
    CoreError failure = fault(&error);
    zip_error_fini(&error);
    return fail(std::move(failure));
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

Result<ZipEntry> ZipArchive::entry(std::uint64_t index) {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
  if (!name) return fail(fault(zip_get_error(archive_.get())));
  ZipEntry entry;
  entry.index = index;
  entry.name = name;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) == 0) {
    if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
    if (stat.valid & ZIP_STAT_COMP_SIZE) entry.compressed_size = stat.comp_size;
  }
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &host, &attributes) == 0 && host == kUnixHost)
    entry.unix_mode = attributes >> 16;
  entry.directory = entry.name.ends_with('/') || S_ISDIR(entry.unix_mode);
  return entry;
}

std::optional<std::uint64_t> ZipArchive::find(std::string_view name) {
  const std::string wanted(name);
  // libzip looks names up among the converted ones whatever the encoding flag says.
  const zip_int64_t index = zip_name_locate(archive_.get(), wanted.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::uint64_t index) {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return fail(fault(zip_get_error(archive_.get())));
  return ZipEntryReader(file);
}

Result<std::string> ZipArchive::read(std::uint64_t index, std::uint64_t max_bytes) {
  const ZipEntry about = TRY(entry(index));
  const auto too_large = [&] {
    return fail(CoreError::archive(fmt::format("the entry {} is larger than {} bytes", about.name, max_bytes)));
  };
  // The declared size only refuses early; what counts is what the entry gives.
  if (about.size > max_bytes) return too_large();
  ZipEntryReader reader = TRY(open_entry(index));
  std::string bytes;
  for (;;) {
    const std::string_view chunk = TRY(reader.next());
    if (chunk.empty()) return bytes;
    if (chunk.size() > max_bytes - bytes.size()) return too_large();
    bytes.append(chunk);
  }
}

Result<std::string> ZipArchive::read(std::string_view name, std::uint64_t max_bytes) {
  const auto index = find(name);
  if (!index) return fail(CoreError::archive(fmt::format("the archive has no entry {}", name)));
  return read(*index, max_bytes);
}

// ---- reading the central directory ourselves ----

namespace {

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t little_endian64(std::string_view bytes, std::size_t at) {
  return little_endian(bytes, at, 4) | (static_cast<std::uint64_t>(little_endian(bytes, at + 4, 4)) << 32);
}

constexpr std::uint32_t kNoValue32 = 0xFFFFFFFF;

}  // namespace

// The archive's bytes: a file read by offset, or bytes in memory.
struct ZipDirectory::Source {
  UniqueFd file;
  fs::path path;
  std::string_view bytes;
  std::uint64_t size = 0;

  // Exactly `length` bytes at `offset`; an archive that ends before is an archive error.
  Result<void> read_at(std::uint64_t offset, std::size_t length, std::string& out) const {
    if (offset > size || length > size - offset) return fail(fault(ZIP_ER_INCONS));
    if (!file) {
      out.assign(bytes.substr(static_cast<std::size_t>(offset), length));
      return {};
    }
    out.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(file.get(), out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return fail(io_error_errno(path));
      if (got == 0) return fail(fault(ZIP_ER_INCONS));
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

  static Result<Source> of_file(const fs::path& path) {
    Source source;
    // Not blocking: a pipe in the folder must not hold the caller up.
    source.file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.file) return fail(io_error_errno(path));
    struct stat info {};
    if (::fstat(source.file.get(), &info) != 0) return fail(io_error_errno(path));
    if (!S_ISREG(info.st_mode)) return fail(fault(ZIP_ER_NOZIP));
    source.path = path;
    source.size = static_cast<std::uint64_t>(info.st_size);
    return source;
  }

  // The central directory's bytes (cut at 64 MiB, or where the archive ends) and the count of entries it declares.
  Result<std::pair<std::string, std::uint64_t>> directory() const {
    constexpr std::size_t kEndRecord = 22;
    constexpr std::size_t kMaxComment = 0xFFFF;
    constexpr std::uint64_t kMaxDirectoryRead = 64u << 20;
    if (size < kEndRecord) return fail(fault(ZIP_ER_NOZIP));
    std::string tail;
    const std::uint64_t tail_length = std::min<std::uint64_t>(size, kEndRecord + kMaxComment);
    TRY(read_at(size - tail_length, static_cast<std::size_t>(tail_length), tail));
    std::size_t end = std::string::npos;
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
      if (tail.compare(at, 4, "PK\x05\x06") == 0) {
        end = at;
        break;
      }
    }
    if (end == std::string::npos) return fail(fault(ZIP_ER_NOZIP));
    std::uint64_t entries = little_endian(tail, end + 10, 2);
    std::uint64_t directory_size = little_endian(tail, end + 12, 4);
    std::uint64_t directory_offset = little_endian(tail, end + 16, 4);
    if (entries == 0xFFFF || directory_size == kNoValue32 || directory_offset == kNoValue32) {
      // Zip64: the locator stands right before the end record and points at the zip64 end record.
      const std::uint64_t end_at = size - tail_length + end;
      std::string locator;
      std::string record;
      if (end_at < 20) return fail(fault(ZIP_ER_INCONS));
      TRY(read_at(end_at - 20, 20, locator));
      if (locator.compare(0, 4, "PK\x06\x07") != 0) return fail(fault(ZIP_ER_INCONS));
      const std::uint64_t record_at = little_endian64(locator, 8);
      if (record_at > size || size - record_at < 56) return fail(fault(ZIP_ER_INCONS));
      TRY(read_at(record_at, 56, record));
      if (record.compare(0, 4, "PK\x06\x06") != 0) return fail(fault(ZIP_ER_INCONS));
      entries = little_endian64(record, 32);
      directory_size = little_endian64(record, 40);
      directory_offset = little_endian64(record, 48);
    }
    if (directory_offset > size) return fail(fault(ZIP_ER_INCONS));
    std::string directory;
    const std::uint64_t readable = std::min({directory_size, size - directory_offset, kMaxDirectoryRead});
    TRY(read_at(directory_offset, static_cast<std::size_t>(readable), directory));
    return std::pair{std::move(directory), entries};
  }
};

namespace {

// Calls `each(at, name_length, extra_length)` for the central directory's headers in order, up to `entries`, until
// it returns false or the directory breaks off.
template <class Each>
void for_each_header(std::string_view directory, std::uint64_t entries, Each&& each) {
  std::size_t at = 0;
  for (std::uint64_t seen = 0; seen < entries && at + 46 <= directory.size(); ++seen) {
    if (directory.compare(at, 4, "PK\x01\x02") != 0) return;
    const std::size_t name_length = little_endian(directory, at + 28, 2);
    const std::size_t extra_length = little_endian(directory, at + 30, 2);
    const std::size_t comment_length = little_endian(directory, at + 32, 2);
    if (at + 46 + name_length + extra_length > directory.size()) return;
    if (!each(at, name_length, extra_length)) return;
    at += 46 + name_length + extra_length + comment_length;
  }
}

}  // namespace

Result<std::vector<std::string>> read_zip_names(const fs::path& path, std::size_t limit) {
  const ZipDirectory::Source source = TRY(ZipDirectory::Source::of_file(path));
  const auto [directory, entries] = TRY(source.directory());
  std::vector<std::string> names;
  for_each_header(directory, entries, [&](std::size_t at, std::size_t name_length, std::size_t) {
    if (names.size() >= limit) return false;
    names.push_back(directory.substr(at + 46, name_length));
    return true;
  });
  return names;
}

ZipDirectory::ZipDirectory(std::unique_ptr<Source> source) : source_(std::move(source)) {}
ZipDirectory::ZipDirectory(ZipDirectory&&) noexcept = default;
ZipDirectory& ZipDirectory::operator=(ZipDirectory&&) noexcept = default;
ZipDirectory::~ZipDirectory() = default;

Result<ZipDirectory> ZipDirectory::open(const fs::path& path) {
  ZipDirectory archive(std::make_unique<Source>(TRY(Source::of_file(path))));
  TRY(archive.index());
  return archive;
}

Result<ZipDirectory> ZipDirectory::open_bytes(std::string_view bytes) {
  auto source = std::make_unique<Source>();
  source->bytes = bytes;
  source->size = bytes.size();
  ZipDirectory archive(std::move(source));
  TRY(archive.index());
  return archive;
}

Result<void> ZipDirectory::index() {
  const auto [directory, entries] = TRY(source_->directory());
  // The count is the archive's word: never more room than the directory's bytes could hold headers for.
  entries_.reserve(std::min<std::uint64_t>(entries, directory.size() / 46));
  for_each_header(directory, entries, [&](std::size_t at, std::size_t name_length, std::size_t extra_length) {
    Entry entry;
    entry.name = directory.substr(at + 46, name_length);
    entry.flags = static_cast<std::uint16_t>(little_endian(directory, at + 8, 2));
    entry.method = static_cast<std::uint16_t>(little_endian(directory, at + 10, 2));
    entry.crc = little_endian(directory, at + 16, 4);
    entry.compressed_size = little_endian(directory, at + 20, 4);
    entry.size = little_endian(directory, at + 24, 4);
    entry.local_offset = little_endian(directory, at + 42, 4);
    // A zip64 extra field holds, in this order, each of these that its own field leaves at 0xFFFFFFFF.
    const std::string_view extra = std::string_view(directory).substr(at + 46 + name_length, extra_length);
    for (std::size_t field = 0; field + 4 <= extra.size();) {
      const std::uint32_t id = little_endian(extra, field, 2);
      const std::size_t length = little_endian(extra, field + 2, 2);
      if (field + 4 + length > extra.size()) break;
      if (id == 0x0001) {
        std::size_t value = field + 4;
        for (std::uint64_t* wide : {&entry.size, &entry.compressed_size, &entry.local_offset}) {
          if (*wide != kNoValue32) continue;
          if (value + 8 > field + 4 + length) break;
          *wide = little_endian64(extra, value);
          value += 8;
        }
        break;
      }
      field += 4 + length;
    }
    entries_.push_back(std::move(entry));
    return true;
  });
  return {};
}

Result<std::string> ZipDirectory::read(std::string_view name, std::uint64_t max_bytes) const {
  const auto found = std::ranges::find(entries_, name, &Entry::name);
  if (found == entries_.end())
    return fail(CoreError::archive(fmt::format("the archive has no entry {}", lossy_utf8_text(name))));
  const Entry& entry = *found;
  const auto too_large = [&] {
    return fail(CoreError::archive(
        fmt::format("the entry {} is larger than {} bytes", lossy_utf8_text(entry.name), max_bytes)));
  };
  if (entry.flags & 0x1) return fail(fault(ZIP_ER_ENCRNOTSUPP));
  if (entry.method != ZIP_CM_STORE && entry.method != ZIP_CM_DEFLATE) return fail(fault(ZIP_ER_COMPNOTSUPP));
  if (entry.size > max_bytes) return too_large();
  // Deflate never grows data by more than a few bytes a block: more to read than that could not inflate to the cap.
  const std::uint64_t readable = max_bytes >= (std::uint64_t{1} << 56) ? UINT64_MAX : max_bytes + max_bytes / 64 + 1024;
  if (entry.compressed_size > readable) return too_large();
  std::string local;
  TRY(source_->read_at(entry.local_offset, 30, local));
  if (local.compare(0, 4, "PK\x03\x04") != 0) return fail(fault(ZIP_ER_INCONS));
  const std::uint64_t data_at = entry.local_offset + 30 + little_endian(local, 26, 2) + little_endian(local, 28, 2);
  std::string stored;
  TRY(source_->read_at(data_at, static_cast<std::size_t>(entry.compressed_size), stored));
  std::string bytes;
  if (entry.method == ZIP_CM_STORE) {
    bytes = std::move(stored);
  } else {
    std::optional<Inflated> inflated =
        inflate_raw(stored, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX)));
    if (!inflated) return fail(fault(ZIP_ER_INCONS));
    if (inflated->over_cap) return too_large();
    bytes = std::move(inflated->bytes);
  }
  if (bytes.size() > max_bytes) return too_large();
  if (crc32_of(bytes) != entry.crc) return fail(fault(ZIP_ER_CRC));
  return bytes;
}

// ---- writing ----

// Where the first failure of a file source happened, for the error commit() gives.
struct ZipWriter::SourceFailure {
  fs::path path;
  std::error_code error;
};

namespace {

// A zip source over one file, opened only when libzip packs it, never through a symbolic link. It states no size,
// so libzip writes the entry with zip64 sizes.
struct FileSource {
  fs::path path;
  fs::path* failed_path = nullptr;
  std::error_code* failed_error = nullptr;
  UniqueFd fd{};
  zip_error_t error{};

  zip_int64_t fail_with(int zip_code) {
    const int system_error = errno;
    if (failed_path->empty()) {
      *failed_path = path;
      *failed_error = std::error_code(system_error, std::generic_category());
    }
    zip_error_set(&error, zip_code, system_error);
    return -1;
  }

  static zip_int64_t callback(void* self_pointer, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<FileSource*>(self_pointer);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // O_NONBLOCK: a FIFO swapped in since the walk is never waited on; anything but a regular file is refused.
        self->fd.reset(::open(self->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!self->fd) return self->fail_with(ZIP_ER_OPEN);
        if (struct stat info{}; ::fstat(self->fd.get(), &info) != 0) {
          return self->fail_with(ZIP_ER_OPEN);
        } else if (!S_ISREG(info.st_mode)) {
          errno = EINVAL;
          return self->fail_with(ZIP_ER_OPEN);
        }
        return 0;
      case ZIP_SOURCE_READ: {
        for (;;) {
          const auto n = ::read(self->fd.get(), data, length);
          if (n >= 0) return n;
          if (errno != EINTR) return self->fail_with(ZIP_ER_READ);
        }
      }
      case ZIP_SOURCE_CLOSE: self->fd.reset(); return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        self->fd.reset();
        zip_error_fini(&self->error);
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

}  // namespace

void ZipWriter::Closer::operator()(zip_t* archive) const { zip_discard(archive); }

ZipWriter::ZipWriter(zip_t* archive, fs::path path)
    : archive_(archive), path_(std::move(path)), failure_(std::make_unique<SourceFailure>()) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

Result<ZipWriter> ZipWriter::create(const fs::path& path) {
  int code = 0;
  errno = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    const int system_error = errno != 0 ? errno : EIO;
    return fail(CoreError::io(path, std::error_code(system_error, std::generic_category())));
  }
  return ZipWriter(archive, path);
}

Result<void> ZipWriter::add_entry(std::string_view name, zip_source_t* source, const ZipEntryStyle& style) {
  // libzip takes the name as a C string with a 16-bit length: anything else would be cut short, not refused.
  const auto refuse = [&](std::string_view why) {
    zip_source_free(source);
    return fail(entry_fault(name, why));
  };
  if (name.find('\0') != std::string_view::npos) return refuse("its name holds a NUL byte");
  if (name.size() > 0xFFFF) return refuse("its name is longer than 65535 bytes");
  // A UTF-8 name is guessed, so that libzip flags it as UTF-8 unless it is plain ASCII (or holds a control
  // character, which libzip takes for CP437 and stores unflagged). Any other name is handed over as CP437: libzip
  // stores its bytes as they are, unflagged, which readers here take as raw bytes. Bytes libzip would take for
  // UTF-8 although they are not (an overlong form, a surrogate) are refused rather than flagged.
  const zip_flags_t encoding = is_utf8(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_CP437;
  const zip_int64_t index = zip_file_add(archive_.get(), std::string(name).c_str(), source, encoding);
  if (index < 0) {
    zip_source_free(source);
    return fail(entry_fault(name, zip_error_strerror(zip_get_error(archive_.get()))));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive_.get(), at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(style.deflate_level)) <
          0 ||
      zip_file_set_dostime(archive_.get(), at, style.dos_time, style.dos_date, 0) < 0 ||
      zip_file_set_external_attributes(archive_.get(), at, 0, ZIP_OPSYS_UNIX, style.unix_mode << 16) < 0)
    return fail(writer_fault(archive_.get()));
  ++entries_;
  return {};
}

Result<void> ZipWriter::add_file(std::string_view name, const fs::path& source, const ZipEntryStyle& style) {
  auto* state = new FileSource{source, &failure_->path, &failure_->error};
  zip_error_init(&state->error);
  zip_source_t* zip_source = zip_source_function_create(&FileSource::callback, state, nullptr);
  if (!zip_source) {
    zip_error_fini(&state->error);
    delete state;
    return fail(writer_fault(archive_.get()));
  }
  return add_entry(name, zip_source, style);
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes, const ZipEntryStyle& style) {
  // libzip keeps no buffer of length zero, so it would never free one: an empty entry's source holds no bytes.
  if (bytes.empty()) {
    zip_source_t* empty = zip_source_buffer(archive_.get(), nullptr, 0, 0);
    if (!empty) return fail(writer_fault(archive_.get()));
    return add_entry(name, empty, style);
  }
  // libzip frees the copy with the source.
  void* copy = std::malloc(bytes.size());
  if (!copy) return fail(fault(ZIP_ER_MEMORY));
  std::memcpy(copy, bytes.data(), bytes.size());
  zip_source_t* source = zip_source_buffer(archive_.get(), copy, bytes.size(), 1);
  if (!source) {
    std::free(copy);
    return fail(writer_fault(archive_.get()));
  }
  return add_entry(name, source, style);
}

Result<void> ZipWriter::commit() && {
  // libzip writes no file for an archive without entries; an empty archive is its end record alone.
  if (entries_ == 0) {
    archive_.reset();
    return write_atomic(path_, std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
  }
  // libzip writes a temporary file beside the archive and renames it into place only once it is complete.
  if (zip_close(archive_.get()) == 0) {
    (void)archive_.release();  // closed and freed by zip_close
    return {};
  }
  if (!failure_->path.empty()) return fail(CoreError::io(failure_->path, failure_->error));
  zip_error_t* error = zip_get_error(archive_.get());
  const int system_error = zip_error_code_system(error);
  if (zip_error_system_type(error) == ZIP_ET_SYS && system_error != 0)
    return fail(CoreError::io(path_, std::error_code(system_error, std::generic_category())));
  return fail(writer_fault(archive_.get()));
}

}  // namespace kavro
