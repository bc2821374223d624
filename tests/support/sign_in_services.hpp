// Tests of the sign-in against kavro-fakes: one server for the test program, and for each test a core context whose
// services are that server's, its clock a RecordingClock, the sign-in services' script empty and their record
// cleared. Each test ends with no complaint of the services about what they were sent.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/app/context.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "support/recording_clock.hpp"
#include "support/scratch_dir.hpp"

namespace kavro::test {

class SignInServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new Fakes(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  void SetUp() override {
    server->reset();
    server->script_identity();
    core.home = home.path();
    core.http = build_http_client();
    core.endpoints = load_endpoints(server->home()).value();
    core.clock = clock;
  }
  void TearDown() override { EXPECT_EQ(server->complaints(), "[]"); }

  inline static Fakes* server = nullptr;
  ScratchDir home;
  CoreContext core;
  std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
};

}  // namespace kavro::test
