// A certificate authority and a loopback server certificate made with openssl for one test run, so the programs
// under test can speak https to kavro-fakes without trusting anything beyond the run.
#pragma once

#include <filesystem>
#include <string>

namespace kavro::test {

struct TestAuthority {
  std::filesystem::path authority;    // ca.pem: the certificate to trust
  std::filesystem::path certificate;  // server.pem, for 127.0.0.1 and localhost
  std::filesystem::path key;          // server.key
};

// Writes the files into `dir`; false (with the files left as far as they got) when openssl is missing or fails.
[[nodiscard]] bool make_test_authority(const std::filesystem::path& dir, TestAuthority& out);

// Runs a shell command with its output discarded; whether it exited with 0.
bool run_quietly(const std::string& command);

}  // namespace kavro::test
