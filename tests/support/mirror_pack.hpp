// A small .mrpack whose three mods come from the fake's mirror, with overrides, and the lock its install lands on:
// the pack the kill campaigns and the randomized model test install, import and discard.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/content/content.hpp"

namespace kavro::test {

class Fakes;

// The bytes of the pack's bundled jar (overrides/mods/bundled.jar).
inline constexpr std::string_view kMirrorPackBundled = "bundled jar of the pack";

// Writes the pack at `path`: mods/pk0.jar … pk2.jar (40, 41 and 42 bytes) downloaded from `server`'s mirror, for
// Minecraft 1.20.1 with Fabric 0.19.3, and the overrides config/a.txt, options.txt and mods/bundled.jar.
void write_mirror_pack(const std::filesystem::path& path, std::string_view name, const Fakes& server);

// The lock an install of that pack lands on: its three mods and the bundled jar, enabled, by file name and SHA-1.
ContentLock mirror_pack_lock();

}  // namespace kavro::test
