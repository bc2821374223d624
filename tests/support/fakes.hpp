// A kavro-fakes server for one test: started in a scratch home folder (which then holds its
// endpoints.json), driven through its control interface, stopped at scope end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
struct HttpClient;
namespace fakes {
class FakesProcess;
}
}  // namespace kavro

namespace kavro::test {

// The only CurseForge API key the fake catalogue accepts.
inline constexpr std::string_view kFakeCurseForgeKey = "kavro-fakes-curseforge-key";

// One fault rule of the server (see tools/fakes/control.cpp): the path, or a prefix ending in "*".
struct Fault {
  std::string path{};
  int times = 1;  // -1: every request
  int status = 0;
  std::string body{};
  std::string retry_after{};
  int stall_ms = 0;
  std::int64_t stall_after = -1;
  std::int64_t cut = -1;
  bool corrupt = false;
  int skip = 0;  // matching requests let through before the fault applies
};

class Fakes {
 public:
  Fakes();  // aborts the test process when the server cannot be started
  ~Fakes();
  Fakes(const Fakes&) = delete;
  Fakes& operator=(const Fakes&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const;
  std::string url(std::string_view path) const { return base() + std::string(path); }
  // The scratch home folder the server wrote endpoints.json into.
  const std::filesystem::path& home() const { return dir_.path(); }

  void add(const Fault& fault);
  void reset();
  // The requests the server saw whose path starts with the prefix: objects with method, path,
  // query, headers (lowercase names, credential values masked) and body (its first 64 KiB).
  json::Array requests(std::string_view prefix = "");
  std::size_t count(std::string_view path);

  // The JSON this server answers a GET of the path with (a catalogue record, say); aborts when there is none.
  json::Value get_json(std::string_view path) const;

  // Serves the bytes at "/files/<name>" from now on; answers that address.
  std::string put_file(std::string_view name, std::string_view bytes);

  // Replaces the script of the sign-in services (see tools/fakes/identity_service.cpp): a JSON object.
  void script_identity(std::string_view script = "{}");
  // What the sign-in services saw and gave: {"complaints":[...], "issued":{kind:[...]}, "forms":[...]}.
  json::Value identity();
  // The tokens of a kind the sign-in services issued, oldest first (kinds: msa_token, refresh_token, xbl_token,
  // xsts_token, mc_token, device_code, code).
  std::vector<std::string> issued(std::string_view kind);
  // The sign-in services' complaints about the requests they received, as a compact JSON array ("[]": none).
  std::string complaints();

 private:
  ScratchDir dir_;
  std::unique_ptr<fakes::FakesProcess> process_;
  std::shared_ptr<HttpClient> control_;
};

}  // namespace kavro::test
