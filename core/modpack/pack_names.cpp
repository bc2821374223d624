#include "core/modpack/pack_names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/catalogue/curseforge.hpp"

namespace kavro {

namespace {

bool wants_title(const PackFileEntry& row) { return row.cf && row.path.empty() && row.client == PackSide::optional; }

}  // namespace

void name_optional_curseforge_files(const ProviderClient& client, PackInfo& info) {
  std::vector<std::uint64_t> file_ids;
  std::vector<std::uint64_t> project_ids;
  for (const PackFileEntry& row : info.files) {
    if (!wants_title(row)) continue;
    file_ids.push_back(row.cf->second);
    if (std::find(project_ids.begin(), project_ids.end(), row.cf->first) == project_ids.end())
      project_ids.push_back(row.cf->first);
  }
  if (file_ids.empty()) return;
  const auto curseforge = require_curseforge(client);
  if (!curseforge) return;

  // A file answer names its own project: a number the manifest got wrong never borrows another project's name.
  const auto files = curseforge_files_by_ids(*curseforge, file_ids);
  if (!files) return;  // unreachable: the next request would fail alike
  std::map<std::uint64_t, const curseforge::File*> file_by_id;
  for (const curseforge::File& file : *files) file_by_id.emplace(file.id, &file);
  std::map<std::uint64_t, std::string> project_names;
  if (const auto mods = curseforge_mods_by_ids(*curseforge, project_ids))
    for (const curseforge::Mod& mod : *mods)
      if (!mod.name.empty()) project_names.emplace(mod.id, mod.name);

  for (PackFileEntry& row : info.files) {
    if (!wants_title(row)) continue;
    const auto file = file_by_id.find(row.cf->second);
    const bool file_known =
        file != file_by_id.end() && file->second->modId == row.cf->first && !file->second->displayName.empty();
    const auto project = project_names.find(row.cf->first);
    if (project != project_names.end() && file_known)
      row.title = fmt::format("{} ({})", project->second, file->second->displayName);
    else if (project != project_names.end())
      row.title = project->second;
    else if (file_known)
      row.title = file->second->displayName;
  }
}

}  // namespace kavro
