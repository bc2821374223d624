/*
 * Builds the client a catalogue operation works with, and writes a gallery list as one member of a
 * JSON object that the caller has opened and must close.
 */
#include "core/catalogue/provider.hpp"

#include "core/app/context.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

ProviderClient provider_client(const CoreContext& core, std::optional<std::string> curseforge_key) {
  return ProviderClient{core.http, core.endpoints, std::move(curseforge_key)};
}

void serialize_gallery_field(json::Writer& writer, std::span<const GalleryImage> gallery) {
  writer.key("gallery");
  writer.begin_array();
  for (const GalleryImage& image : gallery) json::Codec<GalleryImage>::write(writer, image);
  writer.end_array();
}

}  // namespace kavro
