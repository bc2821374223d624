// Answering a request with a generated file or a stored document.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "tools/fakes/generated_file.hpp"

namespace kavro::fakes {

// Streams the file in chunks; the file must outlive the response (the services keep theirs for the process).
inline void serve_generated(const GeneratedFile& file, httplib::Response& response,
                            const char* type = "application/octet-stream") {
  if (file.size() == 0) {
    response.set_content("", type);  // a provider of length 0 would never end
    return;
  }
  response.set_content_provider(
      static_cast<size_t>(file.size()), type,
      [&file, buffer = std::make_shared<std::string>()](size_t offset, size_t length, httplib::DataSink& sink) {
        const std::size_t take = std::min<std::size_t>(length, 256 * 1024);
        buffer->resize(take);
        file.fill(offset, buffer->data(), take);
        return sink.write(buffer->data(), take);
      });
}

}  // namespace kavro::fakes
