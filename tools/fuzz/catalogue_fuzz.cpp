// Catalogue answers: Modrinth's search, project, version and member records and CurseForge's enveloped mods, files,
// fingerprint matches and categories, each read by its record and, when it reads, turned into the neutral forms the
// page and the resolver use.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/catalogue/curseforge.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/json/json_record.hpp"

namespace {

using namespace kavro;

// Offers one input to each record type in turn, because nothing in the bytes says which service's
// answer they resemble. A failed read is an ordinary outcome and only skips its conversion.
// Results are thrown away, so a fault shows as a crash or sanitizer report, not as a wrong value.
// Each read starts again from the text, so a converter may consume the record moved into it.
void modrinth_answers(std::string_view text) {
  if (auto page = json::read<modrinth::SearchResponse>(text))
    for (auto& hit : page->hits) (void)modrinth_to_search_hit(std::move(hit), "https://modrinth.com");
  if (auto project = json::read<modrinth::Project>(text))
    (void)modrinth_to_project_info(std::move(*project), {}, "https://modrinth.com");
  if (auto versions = json::read<std::vector<modrinth::Version>>(text))
    for (auto& version : *versions) (void)modrinth_to_provider_version(std::move(version));
  if (auto members = json::read<std::vector<modrinth::Member>>(text)) (void)modrinth_authors(*members);
}

void curseforge_answers(std::string_view text) {
  if (auto mods = json::read<curseforge::Envelope<std::vector<curseforge::Mod>>>(text))
    for (auto& mod : mods->data) (void)curseforge_to_search_hit(std::move(mod), ContentKind::mod, "https://x.y");
  if (auto mod = json::read<curseforge::Envelope<curseforge::Mod>>(text))
    (void)curseforge_to_project_info(std::move(mod->data), "", "https://x.y");
  if (auto file = json::read<curseforge::Envelope<curseforge::File>>(text))
    (void)curseforge_to_provider_version(std::move(file->data), "https://x.y/p");
  // The list passes no page address where the single file above passes one, so the converter runs
  // both with and without it.
  if (auto files = json::read<curseforge::Envelope<std::vector<curseforge::File>>>(text))
    for (auto& file : files->data) (void)curseforge_to_provider_version(std::move(file), std::nullopt);
  (void)json::read<curseforge::Envelope<curseforge::FingerprintResult>>(text);
  (void)json::read<curseforge::Envelope<std::vector<curseforge::CategoryRow>>>(text);
}

}  // namespace

// The bytes carry no closing NUL, so the readers get a view bounded by size; an empty input
// becomes an empty view.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  modrinth_answers(text);
  curseforge_answers(text);
  return 0;
}
