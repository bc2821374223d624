/*
 * Drives the openssl command line to make a two-day authority and a loopback server certificate
 * signed by it. Each step is a shell command whose exit status decides success, and a later step
 * reads the files an earlier one wrote, so their order matters.
 */
#include "support/test_authority.hpp"

#include <cstdlib>

#include "support/scratch_dir.hpp"

namespace kavro::test {

bool run_quietly(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool make_test_authority(const std::filesystem::path& dir, TestAuthority& out) {
  const std::string in = "cd '" + dir.string() + "' && ";
  // Shared by both key requests; -nodes leaves the keys unencrypted, so openssl asks for no
  // passphrase.
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  write_file(dir / "server.ext",
             "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  if (!run_quietly(in + "openssl req -x509" + ec +
                   "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Kavro test authority'") ||
      !run_quietly(in + "openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=127.0.0.1'") ||
      !run_quietly(in + "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                        "-extfile server.ext -out server.pem"))
    return false;
  out = {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  return true;
}

}  // namespace kavro::test
