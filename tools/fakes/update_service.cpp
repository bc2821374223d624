// The program's own update service, and TLS for the whole fake server (the updater speaks https only).
//   GET /update/NAME   the file NAME of the fixtures' "update" folder, read at each request (a test writes its
//                      manifests once it knows the server's address)
#include <fstream>
#include <iterator>

#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/tls_server.hpp"

namespace kavro::fakes {

namespace {

void setup_update(FakeContext& context) {
  context.server.Get("/update/([A-Za-z0-9._-]+)", [folder = context.fixtures / "update"](
                                                      const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    std::ifstream in(folder / name, std::ios::binary);
    if (name.starts_with('.') || !in) {
      response.status = 404;
      return;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    response.set_content(body, name.ends_with(".json") ? "application/json" : "application/octet-stream");
  });
}

}  // namespace

std::unique_ptr<httplib::Server> make_tls_server(const std::string& certificate, const std::string& key) {
  auto server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
  if (!server->is_valid()) return nullptr;
  return server;
}

KAVRO_FAKE_SERVICE(update, setup_update);

}  // namespace kavro::fakes
