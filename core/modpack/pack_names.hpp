// Names for the files of a CurseForge pack, whose manifest knows them only by project and file numbers.
#pragma once

#include "core/catalogue/provider.hpp"
#include "core/modpack/pack_archive.hpp"

namespace kavro {

// Sets `title` of every optional CurseForge row that has no path yet, from the catalogue: the project's name with
// the file's display name, "{project} ({file})", or whichever of the two is known. At most two batch requests, the
// files first (POST /v1/mods/files), then their projects (POST /v1/mods). Without a key, or when the catalogue
// cannot be reached or does not know a row, that row keeps no title and is shown by its numbers. The ids stay the
// rows' identity. Never fails; changes nothing but titles.
void name_optional_curseforge_files(const ProviderClient& client, PackInfo& info);

}  // namespace kavro
