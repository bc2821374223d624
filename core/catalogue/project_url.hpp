// Pasted catalogue web addresses: a Modrinth or CurseForge project page recognised as its catalogue, content
// kind, slug or id and, when the address names one, version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/provider.hpp"

namespace kavro {

struct Endpoints;

// The host of a web site address without its leading "www." prefixes: what parse_project_url compares.
std::string site_host(std::string_view site);

// The project the address points at, or none for any text that is not a project page of the two sites. The text
// is trimmed and parsed as an absolute URL (no scheme: none); its host, less leading "www." prefixes, must equal
// one of the two hosts exactly; the path is taken as the URL Standard serialises it (segments percent-escaped as
// written, empty ones dropped). Scheme, user, port, query and fragment are never looked at. Pure; never fails.
std::optional<ProjectUrl> parse_project_url(std::string_view text, std::string_view modrinth_host,
                                            std::string_view curseforge_host);
// The same with the hosts of the configured web sites.
std::optional<ProjectUrl> parse_project_url(std::string_view text, const Endpoints& endpoints);

}  // namespace kavro
