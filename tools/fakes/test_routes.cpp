// Routes for testing the client itself:
//   GET  /redirect?to=URL[&status=302]  a redirect to any address
//   ANY  /echo                          {"method", "query", "content_type", "body"} of the request
#include "core/json/json.hpp"
#include "tools/fakes/fake_server.hpp"

namespace kavro::fakes {

namespace {

void redirect(const httplib::Request& request, httplib::Response& response) {
  int status = 302;
  if (request.has_param("status")) status = std::atoi(request.get_param_value("status").c_str());
  response.status = status;
  response.set_header("Location", request.get_param_value("to"));
}

void echo(const httplib::Request& request, httplib::Response& response) {
  const auto question = request.target.find('?');
  json::Value answer = json::Object{
      {"method", request.method},
      {"query", question == std::string::npos ? std::string() : request.target.substr(question + 1)},
      {"content_type", request.get_header_value("Content-Type")},
      {"body", request.body},
  };
  response.set_content(json::write_compact(answer), "application/json");
}

void setup_test_routes(FakeContext& context) {
  context.server.Get("/redirect", redirect);
  context.server.Get("/echo", echo);
  context.server.Post("/echo", echo);
  context.server.Put("/echo", echo);
}

}  // namespace

KAVRO_FAKE_SERVICE(test_routes, setup_test_routes);

}  // namespace kavro::fakes
