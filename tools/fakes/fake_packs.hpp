// Mod packs for the catalogue fakes, made for the tests (the captures hold none): one Modrinth pack project with
// three versions (a newer beta, two releases), and two CurseForge pack projects, one of which refuses third-party
// downloads. Their archives are built on first use and served under "/packs/": a .mrpack naming three mirror mods
// with an override, and a CurseForge zip naming JEI's Fabric file of the CurseForge fake.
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

const FakePackArchive& fake_mrpack_archive(const std::string& base_url);
const FakePackArchive& fake_curseforge_pack_archive();

// Catalogue records in the shapes of the captures.
json::Value fake_modrinth_pack_project();
std::vector<json::Value> fake_modrinth_pack_versions(const std::string& base_url);  // newest first
std::vector<json::Value> fake_curseforge_pack_mods();
std::vector<json::Value> fake_curseforge_pack_files(const std::string& base_url);

}  // namespace kavro::fakes
