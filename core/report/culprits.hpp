// The finder of the installed mods most likely to blame for a crash: it reads loader messages, the crash report's
// suspected mods and stack frames, and matches them to the jars in the instance's mods folder.
//
// Nothing here fails: unreadable folders, files and jars count as absent or empty, and the search goes on with what
// remains.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/report/crash.hpp"

namespace kavro {

// What the finder reads of an instance's content: by default the instance's content lock and each jar's own mod
// metadata; tests plug in their own.

// One item of the content lock, as far as the finder uses it.
struct LockedItem {
  bool is_mod = true;     // kind "mod"
  std::string file_name;  // compared with a jar's name ignoring ASCII case
  std::string title;
  std::string key;  // content_item_key
};

// The mod metadata of a jar.
struct JarMods {
  std::optional<std::string> id;  // the mod id the jar declares for itself
  std::vector<std::string> ids;   // every mod id the jar declares, sorted, without duplicates
  std::optional<std::string> name;
};

struct ContentReaders {
  // The lock items of an instance folder; empty when the lock is missing or cannot be read.
  std::function<std::vector<LockedItem>(const InstanceDir& dir)> lock_items;
  // The metadata of a jar file; none when it cannot be read or holds no mod metadata.
  std::function<std::optional<JarMods>(const std::filesystem::path& jar)> jar_metadata;
};

ContentReaders default_content_readers();

// Puts the headline in front of the hints: where the loader says in `crash_text` that several mods, or Fabric API,
// need a newer Java, that this instance needs that Java; otherwise "{name} is the most likely cause. {reason}." when
// the first culprit is certain; else nothing.
void add_headline(CrashReport& report, std::string_view crash_text);

// At most five culprits, strongest evidence first, from a crash text and the instance's installed mods. The
// evidence ranks: a fatal error and its causes (high), the loader's resolution failures, mods installed twice and
// Java module conflicts (high), the block entity or entity that was ticking (medium), the crash report's suspected
// mods (medium), stack frames (medium), warnings (low, never on their own above that). A jar a loader names in a
// failure that no installed mod has is named by its file; a jar in a stack frame only when it is a file of the
// instance's mods folder (the game's own jars, the loaders' and another launcher's never are). Mentions of the game,
// the loaders and Fabric API's modules never blame them, except a Fabric API build made for another game version, one
// the loader asks to replace, and any mod installed twice.
std::vector<Culprit> find_culprits(std::string_view crash_text, const InstanceDir& dir,
                                   const ContentReaders& content = default_content_readers());

// The culprits as the instance holds them now, for a report kept since the crash: a culprit whose lock item is gone
// (removed, rolled back) or whose jar is no longer in the mods folder keeps its name and reason but loses its file
// and key, so nothing offers to disable it; one still installed takes its jar's state now (enabled or not).
void refresh_culprits(std::vector<Culprit>& culprits, const InstanceDir& dir,
                      const ContentReaders& content = default_content_readers());

// A mod named in a loader message as 'NAME' (ID).
struct ModMention {
  std::string id;
  std::string name;
  bool operator==(const ModMention&) const = default;
};
std::vector<ModMention> parse_mod_mentions(std::string_view text);

}  // namespace kavro
