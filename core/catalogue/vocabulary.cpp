/*
 * Writes a dependency list as one member of a JSON object the caller holds open, element by
 * element in list order.
 */
#include "core/catalogue/vocabulary.hpp"

#include "core/json/json_record.hpp"

namespace kavro {

void serialize_dependencies_field(json::Writer& writer, std::span<const DepRef> dependencies) {
  writer.key("dependencies");
  writer.begin_array();
  for (const DepRef& dependency : dependencies) json::Codec<DepRef>::write(writer, dependency);
  writer.end_array();
}

}  // namespace kavro
