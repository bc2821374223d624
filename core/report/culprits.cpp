#include "core/report/culprits.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/content/content.hpp"
#include "core/content/jar_metadata.hpp"
#include "core/instance/logs.hpp"
#include "core/json/json.hpp"
#include "core/report/crash_text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

using namespace crash_text;

constexpr std::size_t kCulpritLogLines = 1500;
constexpr std::size_t kMaxJarEntries = 4000;
constexpr std::size_t kMaxPackages = 5;
constexpr std::size_t kMaxFrames = 80;
constexpr std::size_t kMaxCulprits = 5;

template <class Lines>
void append_lines(std::string& out, const Lines& lines) {
  bool first = true;
  for (const auto& line : lines) {
    if (!first) out += '\n';
    first = false;
    out.append(line);
  }
}

struct InstalledMod {
  std::string name;
  std::string file;
  std::vector<std::string> packages;
  std::optional<std::string> key;
  bool enabled = true;
};

using ModIndex = std::unordered_map<std::string, InstalledMod>;

// The five most frequent package prefixes of the jar's classes (among its first 4000 entries).
std::vector<std::string> jar_packages(const fs::path& jar) {
  std::map<std::string, std::size_t> counts;
  // A jar that cannot be listed has no prefixes.
  for (const std::string& entry : read_zip_names(jar, kMaxJarEntries).value_or(std::vector<std::string>{})) {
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
    "java.",      "javax.",      "jdk.",           "sun.",           "com.sun.",      "oshi.",
    "io.netty.",  "it.unimi.",   "net.minecraft.", "com.mojang.",    "net.fabricmc.", "org.spongepowered.",
    "org.lwjgl.", "com.google.", "org.apache.",    "com.llamalad7.", "org.slf4j.",    "org.objectweb.",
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

std::vector<Culprit> find_culprits(std::string_view crash_text, const InstanceDir& dir, const ContentReaders& content) {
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
