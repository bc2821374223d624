// Mod packs for the catalogue fakes, made for the tests (the captures hold none): one Modrinth pack project with
// three versions (a newer beta, two releases), and two CurseForge pack projects, one of which refuses third-party
// downloads. Their archives are built on first use and served under "/packs/": a .mrpack naming three mirror mods
// with an override, and a CurseForge zip naming JEI's Fabric file of the CurseForge fake.
// Beside them one made Modrinth mod, Shiny Leaves, for Fabric 1.21.1: its jar (under "/made/") is a real Fabric mod
// whose "fakegame.properties" entry makes the fake game crash with a mixin error naming it, so a crash can be
// traced to an installed mod.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kavro::fakes {

struct FakePackArchive {
  std::string bytes;
  std::string sha1;
  std::string sha512;
};

inline constexpr std::string_view kFakeMrpackPath = "/packs/kavro-test-pack.mrpack";
inline constexpr std::string_view kFakeCurseForgePackPath = "/packs/kavro-test-pack.zip";

inline constexpr std::string_view kFakeModJarPath = "/made/shiny-leaves-1.0.0.jar";

const FakePackArchive& fake_mod_jar();
const FakePackArchive& fake_mrpack_archive(const std::string& base_url);
const FakePackArchive& fake_curseforge_pack_archive();

// Catalogue records in the shapes of the captures.
json::Value fake_modrinth_pack_project();
std::vector<json::Value> fake_modrinth_pack_versions(const std::string& base_url);  // newest first
json::Value fake_modrinth_mod_project();
json::Value fake_modrinth_mod_version(const std::string& base_url);
std::vector<json::Value> fake_curseforge_pack_mods();
std::vector<json::Value> fake_curseforge_pack_files(const std::string& base_url);

}  // namespace kavro::fakes
