#include "core/report/crash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/content/content.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/instance/logs.hpp"
#include "core/app/paths.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLogTailLines = 60;
constexpr std::size_t kAnalyzeLogLines = 200;
constexpr std::size_t kCulpritLogLines = 1500;
constexpr std::size_t kMaxJarEntries = 4000;
constexpr std::size_t kMaxPackages = 5;
constexpr std::size_t kMaxFrames = 80;
constexpr std::size_t kMaxCulprits = 5;

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode white space trimming with a fast path for the usual ASCII edges.
std::string_view trim_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && ascii_space(text[start])) ++start;
  if (start < text.size() && static_cast<unsigned char>(text[start]) >= 0x80) {
    while (start < text.size()) {
      std::size_t next = start;
      if (!is_white_space(next_code_point(text, next))) break;
      start = next;
    }
  }
  return text.substr(start);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::size_t end = text.size();
  while (end > 0 && ascii_space(text[end - 1])) --end;
  if (end > 0 && static_cast<unsigned char>(text[end - 1]) >= 0x80) return trim_white_space(text.substr(0, end));
  return text.substr(0, end);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string join_lines(std::span<const std::string> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

template <class Lines>
void append_lines(std::string& out, const Lines& lines) {
  bool first = true;
  for (const auto& line : lines) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
  }
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !json::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// The last lines of the game's latest.log, read from its end; empty when it cannot be read or is not UTF-8.
std::vector<std::string> latest_log_tail(const fs::path& game, std::size_t max_lines) {
  auto bytes = read_last_lines(game / "logs" / "latest.log", max_lines);
  if (!bytes || !json::valid_utf8(*bytes)) return {};
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(*bytes)) lines.emplace_back(line);
  return lines;
}

struct FoundFile {
  fs::path path;
  fs::file_time_type time;
};

// The newest entry of the folder that passes the name test and is not older than `not_before`; of equal times
// the one listed later.
std::optional<FoundFile> newest_entry(const fs::path& folder, bool (*test)(const fs::path&),
                                      std::optional<fs::file_time_type> not_before) {
  std::optional<FoundFile> best;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return best;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!test(it->path())) continue;
    std::error_code time_error;
    const fs::file_time_type time = it->last_write_time(time_error);
    if (time_error) continue;
    if (not_before && time < *not_before) continue;
    if (!best || time >= best->time) best = FoundFile{it->path(), time};
  }
  return best;
}

bool error_line(std::string_view line) {
  const std::string_view start = trim_start(line);
  return (contains(start, "Exception") || contains(start, "Error:")) && !start.starts_with("at ");
}

std::string make_summary(std::optional<std::int32_t> exit_code, std::span<const std::string_view> crash_lines,
                         std::span<const std::string> lines) {
  std::string_view description;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Description: ")) {
      description = line.substr(13);
      break;
    }
  }
  std::optional<std::string_view> error;
  for (std::string_view line : crash_lines) {
    if (error_line(line)) {
      error = trim(line);
      break;
    }
  }
  if (!error) {
    for (const std::string& line : lines) {
      if (error_line(line)) {
        error = trim(line);
        break;
      }
    }
  }
  std::string summary;
  if (!description.empty() && error)
    summary = fmt::format("{}: {}", description, *error);
  else if (error)
    summary = std::string(*error);
  else if (!description.empty())
    summary = std::string(description);
  else if (exit_code)
    summary = fmt::format("Minecraft exited with code {}", *exit_code);
  else
    summary = "Minecraft was terminated";
  return redact(summary);
}

std::vector<std::string> crash_suspects(std::span<const std::string_view> crash_lines) {
  std::vector<std::string> suspects;
  bool in_block = false;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Suspected Mod")) {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    std::string_view text = trim(line);
    if (text.empty() || text.starts_with("Stacktrace") || text.starts_with("--")) {
      in_block = false;
      continue;
    }
    if (text.starts_with("at ") || text.starts_with("Mod File")) continue;
    while (!text.empty() && text.back() == ',') text.remove_suffix(1);
    suspects.emplace_back(text);
  }
  return suspects;
}

std::vector<std::string> crash_hints(std::string_view crash_text, std::span<const std::string> lines,
                                     bool jvm_crash_log) {
  std::string all(crash_text);
  all += '\n';
  all += join_lines(lines);
  std::vector<std::string> hints;
  if (contains(all, "OutOfMemoryError"))
    hints.emplace_back("Java ran out of memory. Raise the memory allocation for this instance in Instances → Settings.");
  if (contains(all, "Incompatible mods found") || (contains(all, "requires") && contains(all, "which is missing")))
    hints.emplace_back("Fabric found missing or incompatible mods. Open Mods to see dependency warnings.");
  if (contains(all, "Mixin apply failed") || contains(all, "MixinApplyError"))
    hints.emplace_back("A mod failed to patch the game, usually because it targets another Minecraft version.");
  if (contains(all, "GLFW error 65542") || contains(all, "WGL: The driver does not appear to support OpenGL"))
    hints.emplace_back("The graphics driver does not support OpenGL. Update your GPU driver.");
  if (jvm_crash_log)
    hints.emplace_back(
        "The Java VM itself crashed. This is often a graphics driver problem; updating the driver usually fixes it.");
  return hints;
}

std::optional<CrashReport> analyze_exit_since(std::optional<std::int32_t> exit_code, const fs::path& game_dir,
                                              fs::file_time_type start, std::span<const std::string> lines,
                                              const Clock& clock) {
  const auto crash_file = newest_entry(game_dir / "crash-reports", &is_crash_report_file, start);
  const auto jvm_log = newest_entry(game_dir, &is_jvm_crash_log, start);

  if (exit_code && (*exit_code == 1 || *exit_code == -1)) {
    const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
      if (contains(lines[i], "Stopping!")) return std::nullopt;
  }
  if ((!exit_code || *exit_code == 0) && !crash_file && !jvm_log) return std::nullopt;

  std::string crash_text;
  if (crash_file) crash_text = read_utf8_file(crash_file->path).value_or(std::string());
  const std::vector<std::string_view> crash_lines = split_lines(crash_text);

  CrashReport report;
  report.exit_code = exit_code;
  report.summary = make_summary(exit_code, crash_lines, lines);
  if (crash_file) report.crash_report = path_display(crash_file->path);
  if (jvm_log) report.jvm_crash_log = path_display(jvm_log->path);
  report.suspects = crash_suspects(crash_lines);
  const std::size_t tail_from = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  report.log_tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(tail_from), lines.end());
  report.hints = crash_hints(crash_text, lines, jvm_log.has_value());
  report.at = std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  return report;
}

// ---------------------------------------------------------------------------------------------------------------
// Culprit finder.

struct InstalledMod {
  std::string name;
  std::string file;
  std::vector<std::string> packages;
  std::optional<std::string> key;
  bool enabled = true;
};

using ModIndex = std::unordered_map<std::string, InstalledMod>;

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint64_t little_endian64(std::string_view bytes, std::size_t at) {
  return little_endian(bytes, at, 4) | (static_cast<std::uint64_t>(little_endian(bytes, at + 4, 4)) << 32);
}

bool read_at(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
  out.assign(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The names of the first `limit` entries of a zip archive's central directory, in archive order; empty when the
// file is no readable zip. Only the directory is read: opening an archive through libzip converts every entry's
// time through the local time zone, which costs a file-system lookup per entry.
std::vector<std::string> zip_entry_names(const fs::path& path, std::size_t limit) {
  constexpr std::size_t kEndRecord = 22;
  constexpr std::size_t kMaxComment = 0xFFFF;
  constexpr std::uint64_t kMaxDirectoryRead = 64u << 20;
  std::vector<std::string> names;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return names;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return names;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size < kEndRecord) return names;

  std::string tail;
  const std::uint64_t tail_length = std::min<std::uint64_t>(size, kEndRecord + kMaxComment);
  if (!read_at(fd, size - tail_length, static_cast<std::size_t>(tail_length), tail)) return names;
  std::size_t end = std::string::npos;
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
    if (tail.compare(at, 4, "PK\x05\x06") == 0) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return names;
  std::uint64_t entries = little_endian(tail, end + 10, 2);
  std::uint64_t directory_size = little_endian(tail, end + 12, 4);
  std::uint64_t directory_offset = little_endian(tail, end + 16, 4);
  if (entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    // Zip64: the locator stands right before the end record and points at the zip64 end record.
    const std::uint64_t end_at = size - tail_length + end;
    std::string locator;
    std::string record;
    if (end_at < 20 || !read_at(fd, end_at - 20, 20, locator) || locator.compare(0, 4, "PK\x06\x07") != 0)
      return names;
    const std::uint64_t record_at = little_endian64(locator, 8);
    if (record_at > size || size - record_at < 56 || !read_at(fd, record_at, 56, record) ||
        record.compare(0, 4, "PK\x06\x06") != 0)
      return names;
    entries = little_endian64(record, 32);
    directory_size = little_endian64(record, 40);
    directory_offset = little_endian64(record, 48);
  }
  if (directory_offset > size) return names;
  std::string directory;
  const std::uint64_t readable = std::min({directory_size, size - directory_offset, kMaxDirectoryRead});
  if (!read_at(fd, directory_offset, static_cast<std::size_t>(readable), directory)) return names;

  std::size_t at = 0;
  while (names.size() < limit && names.size() < entries && at + 46 <= directory.size()) {
    if (directory.compare(at, 4, "PK\x01\x02") != 0) break;
    const std::size_t name_length = little_endian(directory, at + 28, 2);
    const std::size_t extra_length = little_endian(directory, at + 30, 2);
    const std::size_t comment_length = little_endian(directory, at + 32, 2);
    if (at + 46 + name_length > directory.size()) break;
    names.push_back(directory.substr(at + 46, name_length));
    at += 46 + name_length + extra_length + comment_length;
  }
  return names;
}

// The five most frequent package prefixes of the jar's classes (among its first 4000 entries).
std::vector<std::string> jar_packages(const fs::path& jar) {
  std::map<std::string, std::size_t> counts;
  for (const std::string& entry : zip_entry_names(jar, kMaxJarEntries)) {
    const std::string_view name(entry);
    if (!name.ends_with(".class") || name.starts_with("META-INF/")) continue;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = name.find('/', start);
      parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    if (parts.size() < 3) continue;
    const std::size_t take = parts.size() == 3 ? 2 : 3;
    std::string prefix(parts[0]);
    for (std::size_t k = 1; k < take; ++k) {
      prefix += '.';
      prefix += parts[k];
    }
    ++counts[prefix];
  }
  std::vector<std::pair<std::string, std::size_t>> ranked(counts.begin(), counts.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> packages;
  for (std::size_t i = 0; i < ranked.size() && i < kMaxPackages; ++i) packages.push_back(std::move(ranked[i].first));
  return packages;
}

ModIndex build_mod_index(const InstanceDir& dir, const ContentReaders& content) {
  const std::vector<LockedItem> lock = content.lock_items ? content.lock_items(dir) : std::vector<LockedItem>{};
  ModIndex index;
  std::error_code error;
  fs::directory_iterator it(dir.mods(), error);
  if (error) return index;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string file = name_text(it->path().filename().native());
    bool enabled = true;
    if (file.ends_with(".disabled")) {
      file.resize(file.size() - 9);
      enabled = false;
    }
    if (!file.ends_with(".jar")) continue;
    const std::optional<JarMods> meta = content.jar_metadata ? content.jar_metadata(it->path()) : std::nullopt;
    if (!meta || !meta->id) continue;
    const auto item = std::find_if(lock.begin(), lock.end(), [&](const LockedItem& locked) {
      return locked.is_mod && ascii_iequal(locked.file_name, file);
    });
    const bool locked = item != lock.end();
    const std::string name = locked ? item->title : meta->name ? *meta->name : *meta->id;
    const std::optional<std::string> key = locked ? std::optional<std::string>(item->key) : std::nullopt;
    for (const std::string& id : meta->ids) index.try_emplace(id, InstalledMod{name, file, {}, key, enabled});
    index.insert_or_assign(*meta->id, InstalledMod{name, file, jar_packages(it->path()), key, enabled});
  }
  return index;
}

bool never_blamed(std::string_view id) {
  return id == "java" || id == "minecraft" || id == "fabric" || id == "fabric-api" || id == "fabricloader" ||
         id == "fabric-loader" || id == "mixinextras" || id.starts_with("fabric-");
}

void add_culprit(std::vector<Culprit>& culprits, const ModIndex& index, std::string_view mod_id,
                 std::string_view name_hint, std::string reason, Confidence confidence) {
  if (never_blamed(mod_id)) return;
  for (Culprit& culprit : culprits) {
    if (culprit.mod_id != mod_id) continue;
    if (confidence > culprit.confidence) {
      culprit.confidence = confidence;
      culprit.reason = std::move(reason);
    }
    return;
  }
  Culprit culprit;
  culprit.mod_id = std::string(mod_id);
  culprit.reason = std::move(reason);
  culprit.confidence = confidence;
  if (const auto found = index.find(culprit.mod_id); found != index.end()) {
    culprit.name = found->second.name;
    culprit.file = found->second.file;
    culprit.key = found->second.key;
    culprit.enabled = found->second.enabled;
  } else {
    culprit.name = name_hint.empty() ? culprit.mod_id : std::string(name_hint);
  }
  culprits.push_back(std::move(culprit));
}

bool mod_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The wanted Java version of a dependency line: after its first "requires version ", up to the next space or
// the next "requires version ".
std::string wanted_java(std::string_view line) {
  constexpr std::string_view kMarker = "requires version ";
  const std::size_t at = line.find(kMarker);
  if (at == std::string_view::npos) return "a newer";
  std::string_view rest = line.substr(at + kMarker.size());
  rest = rest.substr(0, std::min(rest.find(' '), rest.find(kMarker)));
  return std::string(rest);
}

void loader_messages(std::span<const std::string_view> lines, const ModIndex& index, std::vector<Culprit>& out) {
  for (std::string_view raw : lines) {
    const std::string_view line = trim(raw);
    if (contains(line, "is incompatible with")) {
      const auto mentions = parse_mod_mentions(line);
      if (mentions.size() < 2) continue;
      add_culprit(out, index, mentions[0].id, mentions[0].name,
                  fmt::format("Cannot run together with {}", mentions[1].name), Confidence::high);
      add_culprit(out, index, mentions[1].id, mentions[1].name,
                  fmt::format("Cannot run together with {}", mentions[0].name), Confidence::high);
      continue;
    }
    if (contains(line, "requires") &&
        (contains(line, "which is missing") || contains(line, "wrong version is present"))) {
      const auto mentions = parse_mod_mentions(line);
      if (mentions.empty()) continue;
      std::string reason;
      if (mentions.size() == 1)
        reason = "Has a missing or wrong dependency";
      else if (mentions[1].id == "minecraft")
        reason = fmt::format("Built for a different Minecraft version ({} mismatch)", mentions[1].name);
      else if (mentions[1].id == "java")
        reason = fmt::format("Needs Java {} or newer, but this instance runs an older Java", wanted_java(line));
      else if (contains(line, "which is missing"))
        reason = fmt::format("Needs {}, which is not installed", mentions[1].name);
      else
        reason = fmt::format("Needs a different version of {}", mentions[1].name);
      add_culprit(out, index, mentions[0].id, mentions[0].name, std::move(reason), Confidence::high);
      continue;
    }
    constexpr std::string_view kFromMod = " from mod ";
    if (const std::size_t at = line.find(kFromMod); at != std::string_view::npos) {
      std::size_t end = at + kFromMod.size();
      while (end < line.size() && mod_id_char(line[end])) ++end;
      const std::string_view id = line.substr(at + kFromMod.size(), end - at - kFromMod.size());
      if (!id.empty() && (contains(line, "Mixin") || contains(line, "mixin")))
        add_culprit(out, index, id, {}, "Failed to patch the game (mixin error), usually a version mismatch",
                    Confidence::high);
    }
  }
}

void suspected_mods(std::span<const std::string_view> lines, const ModIndex& index, std::vector<Culprit>& out) {
  bool open = false;
  for (std::string_view raw : lines) {
    if (raw.starts_with("Suspected Mod")) {
      open = true;
      continue;
    }
    if (!open) continue;
    const std::string_view line = trim(raw);
    if (line.empty() || line.starts_with("Stacktrace") || line.starts_with("--")) {
      open = false;
      continue;
    }
    // A stack frame under a suspect names a source file in its parentheses, not a mod.
    if (line.starts_with("at ")) continue;
    const std::size_t open_paren = line.rfind('(');
    const std::size_t close_paren = line.rfind(')');
    if (open_paren == std::string_view::npos || close_paren == std::string_view::npos || open_paren > close_paren)
      continue;
    const std::string_view id = line.substr(open_paren + 1, close_paren - open_paren - 1);
    const std::string_view name = trim(line.substr(0, open_paren));
    add_culprit(out, index, id, name, "Named in the crash report's suspected mods", Confidence::medium);
  }
}

constexpr std::string_view kPlatformPackages[] = {
    "java.",      "javax.",        "jdk.",         "sun.",         "com.sun.",          "oshi.",
    "io.netty.",  "it.unimi.",     "net.minecraft.", "com.mojang.", "net.fabricmc.",     "org.spongepowered.",
    "org.lwjgl.", "com.google.",   "org.apache.",  "com.llamalad7.", "org.slf4j.",       "org.objectweb.",
};

void stack_frames(std::span<const std::string_view> lines, const ModIndex& index, std::vector<Culprit>& out) {
  std::unordered_map<std::string, std::string> files;  // lower-case jar name -> mod id
  for (const auto& [id, mod] : index) files.emplace(ascii_lowercase(mod.file), id);
  constexpr std::string_view kReason = "Its code is in the crash stack trace";

  std::size_t frames = 0;
  for (std::string_view raw : lines) {
    const std::string_view line = trim_start(raw);
    if (!line.starts_with("at ")) continue;
    if (++frames > kMaxFrames) break;

    std::size_t bracket = line.find("~[");
    std::size_t skip = 2;
    if (bracket == std::string_view::npos) {
      bracket = line.find(" [");
      skip = 2;
    }
    if (bracket != std::string_view::npos) {
      std::string_view jar = line.substr(bracket + skip);
      jar = jar.substr(0, jar.find(':'));
      if (const auto found = files.find(ascii_lowercase(jar)); found != files.end()) {
        add_culprit(out, index, found->second, {}, std::string(kReason), Confidence::medium);
        continue;
      }
    }

    std::string_view method = line.substr(3);
    method = method.substr(0, method.find('('));
    if (std::any_of(std::begin(kPlatformPackages), std::end(kPlatformPackages),
                    [&](std::string_view prefix) { return method.starts_with(prefix); }))
      continue;
    const std::string* best_id = nullptr;
    std::size_t best_length = 0;
    for (const auto& [id, mod] : index) {
      for (const std::string& prefix : mod.packages) {
        if (prefix.size() > best_length && method.starts_with(prefix)) {
          best_id = &id;
          best_length = prefix.size();
        }
      }
    }
    if (best_id) add_culprit(out, index, *best_id, {}, std::string(kReason), Confidence::medium);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

fs::path crash_report_path(const InstanceDir& dir) { return dir.meta() / "last-crash.json"; }

std::optional<CrashReport> parse_crash_report(std::string_view text) {
  auto report = json::read<CrashReport>(text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

std::optional<CrashReport> read_crash_report(const InstanceDir& dir) {
  auto text = read_whole_file(crash_report_path(dir));
  if (!text) return std::nullopt;
  return parse_crash_report(*text);
}

void write_crash_report(const InstanceDir& dir, const CrashReport& report) {
  (void)write_json_atomic(crash_report_path(dir), report);
}

void remove_crash_report(const InstanceDir& dir) {
  std::error_code ignored;
  fs::remove(crash_report_path(dir), ignored);
}

CrashReport clone_crash_report(const CrashReport& report) { return report; }

std::string crash_report_page_json(const CrashReport& report) { return json::write_compact(report); }

ContentReaders default_content_readers() {
  return ContentReaders{
      [](const InstanceDir& dir) {
        std::vector<LockedItem> items;
        auto lock = read_content_lock(dir);
        if (!lock) return items;
        for (auto& item : lock->items)
          items.push_back(LockedItem{item.kind == ContentKind::mod, std::move(item.file_name), std::move(item.title),
                                     content_item_key(item)});
        return items;
      },
      [](const fs::path& jar) -> std::optional<JarMods> {
        auto meta = read_jar_metadata_file(jar);
        if (!meta) return std::nullopt;
        std::vector<std::string> ids = jar_mod_ids(*meta);
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return JarMods{std::move(meta->id), std::move(ids), std::move(meta->name)};
      },
  };
}

bool is_crash_report_file(const fs::path& entry) {
  return name_text(entry.filename().native()).ends_with(".txt");
}

bool is_jvm_crash_log(const fs::path& entry) {
  const std::string name = name_text(entry.filename().native());
  return name.starts_with("hs_err_pid") && name.ends_with(".log");
}

std::optional<CrashReport> analyze_exit(std::optional<std::int32_t> exit_code, const fs::path& game_dir,
                                        std::chrono::system_clock::time_point start,
                                        std::span<const std::string> lines, const Clock& clock) {
  return analyze_exit_since(exit_code, game_dir, std::chrono::file_clock::from_sys(start), lines, clock);
}

std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content,
                                         const Clock& clock) {
  const fs::path game = dir.game();
  const auto crash_file = newest_entry(game / "crash-reports", &is_crash_report_file, std::nullopt);
  const fs::file_time_type start =
      crash_file ? crash_file->time - std::chrono::seconds(1)
                 : std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{});
  const std::vector<std::string> tail = latest_log_tail(game, kAnalyzeLogLines);
  if (!crash_file) {
    const bool telling = std::any_of(tail.begin(), tail.end(), [](const std::string& line) {
      return contains(line, "Incompatible mods found") || contains(line, "Mixin apply failed") ||
             contains(line, "Exception in thread \"main\"");
    });
    if (!telling) return std::nullopt;
  }
  auto report = analyze_exit_since(-1, game, start, tail, clock);
  if (!report) return std::nullopt;
  summarize_culprits(*report, dir, content);
  return report;
}

void summarize_culprits(CrashReport& report, const InstanceDir& dir, const ContentReaders& content) {
  std::string text;
  if (report.crash_report) text = read_utf8_file(fs::path(*report.crash_report)).value_or(std::string());
  text += '\n';
  text += join_lines(report.log_tail);
  auto latest = read_last_lines(dir.game() / "logs" / "latest.log", kCulpritLogLines);
  if (latest && json::valid_utf8(*latest)) {
    text += '\n';
    append_lines(text, split_lines(*latest));
  }
  report.culprits = find_culprits(text, dir, content);
  if (!report.culprits.empty() && report.culprits.front().confidence == Confidence::high) {
    const Culprit& top = report.culprits.front();
    report.hints.insert(report.hints.begin(), fmt::format("{} is the most likely cause. {}.", top.name, top.reason));
  }
}

std::vector<Culprit> find_culprits(std::string_view crash_text, const InstanceDir& dir,
                                   const ContentReaders& content) {
  const ModIndex index = build_mod_index(dir, content);
  const std::vector<std::string_view> lines = split_lines(crash_text);
  std::vector<Culprit> culprits;
  loader_messages(lines, index, culprits);
  suspected_mods(lines, index, culprits);
  stack_frames(lines, index, culprits);
  std::stable_sort(culprits.begin(), culprits.end(),
                   [](const Culprit& a, const Culprit& b) { return a.confidence > b.confidence; });
  if (culprits.size() > kMaxCulprits) culprits.resize(kMaxCulprits);
  return culprits;
}

std::vector<ModMention> parse_mod_mentions(std::string_view text) {
  std::vector<ModMention> mentions;
  std::size_t from = 0;
  for (;;) {
    const std::size_t quote = text.find('\'', from);
    if (quote == std::string_view::npos) break;
    const std::size_t name_end = text.find("' (", quote + 1);
    if (name_end == std::string_view::npos) break;
    const std::size_t close = text.find(')', name_end + 3);
    if (close == std::string_view::npos) break;
    const std::string_view id = text.substr(name_end + 3, close - name_end - 3);
    if (!contains(id, " "))
      mentions.push_back({std::string(id), std::string(text.substr(quote + 1, name_end - quote - 1))});
    from = close;
  }
  return mentions;
}

}  // namespace kavro
