// The frame of kavro-fakes: every outside service the launcher talks to, served on loopback.
// A service lives in its own source file and registers its routes with KAVRO_FAKE_SERVICE; the
// fault injection and request recording of control.cpp wrap every route.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/endpoints.hpp"

namespace kavro::fakes {

struct FakeContext {
  httplib::Server& server;
  std::string base_url;            // "http://127.0.0.1:PORT"
  const Endpoints& endpoints;      // where each service lives (its path prefix is the route prefix)
  std::filesystem::path fixtures;  // the data files the services answer from
};

using ServiceSetup = void (*)(FakeContext&);

struct ServiceRegistration {
  ServiceRegistration(const char* name, ServiceSetup setup);
};
std::vector<std::pair<std::string, ServiceSetup>>& registered_services();

#define KAVRO_FAKE_SERVICE(name, setup) \
  static const ::kavro::fakes::ServiceRegistration kavro_fake_service_##name(#name, setup)

// The path part of an endpoint address ("http://127.0.0.1:1/modrinth/v2" -> "/modrinth/v2"), without a
// final "/": the prefix of the service's routes.
std::string route_prefix(std::string_view endpoint);

// The control interface (/__control/...) and the fault and recording hooks around every route.
void install_control(httplib::Server& server);

// A wait that ends early when the server stops.
void interruptible_sleep(std::chrono::milliseconds duration);
void stop_sleepers();

}  // namespace kavro::fakes
