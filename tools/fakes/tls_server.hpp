// kavro-fakes over TLS (--tls-cert FILE --tls-key FILE): a server certificate issued by a test authority.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

namespace kavro::fakes {

// The server for a PEM certificate and key; null when they cannot be loaded.
std::unique_ptr<httplib::Server> make_tls_server(const std::string& certificate, const std::string& key);

}  // namespace kavro::fakes
