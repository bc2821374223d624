// The file mirror: "/mirror/<seed>/<size>/<name>" answers <size> deterministic bytes (mirror_content.hpp).
#include <memory>
#include <string>

#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro::fakes {

namespace {

// Derives a content key from the seed and size in the path, then streams the bytes in chunks, each
// computed from its offset alone, so no file is held whole.
constexpr std::uint64_t kMaxMirrorFile = std::uint64_t{8} << 30;
constexpr std::size_t kChunk = 256 * 1024;

void serve_mirror_file(const httplib::Request& request, httplib::Response& response) {
  std::uint64_t size = 0;
  try {
    size = std::stoull(request.matches[2].str());
  } catch (...) {
    // The route admits only digits, so what lands here is a number too large for 64 bits.
    response.status = 400;
    return;
  }
  if (size > kMaxMirrorFile) {
    response.status = 400;
    return;
  }
  if (size == 0) {
    response.set_content("", "application/octet-stream");  // a provider of length 0 would never end
    return;
  }
  const std::uint64_t key = mirror_key(request.matches[1].str(), size);
  response.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [key, buffer = std::make_shared<std::string>()](size_t offset, size_t length, httplib::DataSink& sink) {
        // Writing less than asked is fine: httplib calls the provider again at the next offset
        // until the whole size is sent. One buffer serves the chunks of a response.
        const std::size_t take = std::min(length, kChunk);
        buffer->resize(take);
        mirror_fill(key, offset, buffer->data(), take);
        return sink.write(buffer->data(), take);
      });
}

void setup_mirror(FakeContext& context) { context.server.Get(R"(/mirror/([^/]+)/([0-9]+)/(.+))", serve_mirror_file); }

}  // namespace

KAVRO_FAKE_SERVICE(mirror, setup_mirror);

}  // namespace kavro::fakes
