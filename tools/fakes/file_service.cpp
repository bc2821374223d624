// Files a test hands over: "POST /__control/files/<name>" keeps the body under the name, "GET /files/<name>"
// serves it (faults and recording apply as to every route). For files whose bytes matter, such as mod jars whose
// metadata a test reads back; the mirror serves files whose bytes do not.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tools/fakes/fake_server.hpp"

namespace kavro::fakes {

namespace {

struct HandedFiles {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const std::string>> by_name;
};

void setup_files(FakeContext& context) {
  auto files = std::make_shared<HandedFiles>();
  context.server.Post(R"(/__control/files/([A-Za-z0-9._+-]+))",
                      [files](const httplib::Request& request, httplib::Response& response) {
                        std::lock_guard lock(files->mutex);
                        files->by_name[request.matches[1].str()] = std::make_shared<const std::string>(request.body);
                        response.set_content("{}", "application/json");
                      });
  context.server.Get(R"(/files/([A-Za-z0-9._+-]+))",
                     [files](const httplib::Request& request, httplib::Response& response) {
                       std::shared_ptr<const std::string> body;
                       {
                         std::lock_guard lock(files->mutex);
                         if (auto found = files->by_name.find(request.matches[1].str()); found != files->by_name.end())
                           body = found->second;
                       }
                       if (!body) {
                         response.status = 404;
                         return;
                       }
                       response.set_content(*body, "application/octet-stream");
                     });
}

}  // namespace

KAVRO_FAKE_SERVICE(files, setup_files);

}  // namespace kavro::fakes
