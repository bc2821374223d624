#include "core/app/update.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/base/fd.hpp"
#include "core/base/random.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/base/version.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---- addresses ----

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  constexpr std::string_view kRelative = "relative URL without a base";
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::unexpected(std::string(kRelative));
  for (char c : text.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::unexpected(std::string(kRelative));
  ParsedUrl url;
  url.scheme = ascii_lowercase(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::unexpected(std::string("invalid character"));
  if (!rest.starts_with("//")) {
    if (url.scheme == "http" || url.scheme == "https") return std::unexpected(std::string("empty host"));
    return url;  // an address without an authority ("mailto:...")
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address"));
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::unexpected(std::string("invalid IPv6 address"));
      port = after.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
        return std::unexpected(std::string("invalid IPv6 address"));
  } else if (const auto last = authority.rfind(':'); last != std::string_view::npos) {
    host = authority.substr(0, last);
    port = authority.substr(last + 1);
  }
  if (host.empty()) return std::unexpected(std::string("empty host"));
  if (!host.starts_with('[')) {
    for (char c : host)
      if (c == ' ' || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
          c == '[' || c == '\\' || c == ']' || c == '^' || c == '|')
        return std::unexpected(std::string("invalid domain character"));
  }
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value > 65535)
      return std::unexpected(std::string("invalid port number"));
    url.port = static_cast<std::uint16_t>(value);
  }
  url.host = ascii_lowercase(host);
  return url;
}

// ---- versions ----

namespace {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

bool numeric_identifier(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
}

std::optional<std::uint64_t> version_number(std::string_view part) {
  if (!numeric_identifier(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view part) {
  return !part.empty() &&
         std::all_of(part.begin(), part.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-'; });
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto next = text.find(separator, start);
    parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) return parts;
    start = next + 1;
  }
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = split(text.substr(dash + 1), '.');
    for (auto part : version.pre)
      if (!identifier_chars(part) || (numeric_identifier(part) && part.size() > 1 && part[0] == '0'))
        return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = version_number(core[0]), minor = version_number(core[1]), patch = version_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = numeric_identifier(a), b_numeric = numeric_identifier(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a_text, std::string_view b_text) {
  const auto a = parse_version(a_text), b = parse_version(b_text);
  if (!a || !b) return std::nullopt;
  for (auto [x, y] : {std::pair{a->major, b->major}, std::pair{a->minor, b->minor}, std::pair{a->patch, b->patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a->pre.empty() || b->pre.empty()) {
    if (a->pre.empty() == b->pre.empty()) return 0;
    return a->pre.empty() ? 1 : -1;  // a pre-release comes before its release
  }
  for (std::size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i)
    if (const int order = compare_identifiers(a->pre[i], b->pre[i]); order != 0) return order;
  if (a->pre.size() == b->pre.size()) return 0;
  return a->pre.size() < b->pre.size() ? -1 : 1;
}

// ---- minisign ----

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id) {
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view base64_key_file) {
  const auto file = base64_decode(trim_white_space(base64_key_file));
  if (!file) return std::unexpected(std::string("the public key is not Base64 text"));
  const auto lines = text_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return std::unexpected(std::string("the public key is not a minisign key file"));
  const auto key = base64_decode(lines[1]);
  if (!key || key->size() != 42 || !key->starts_with("Ed"))
    return std::unexpected(std::string("the public key is not a minisign Ed25519 key"));
  MinisignKey parsed;
  copy_bytes(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(parsed.public_key, std::string_view(*key).substr(10, 32));
  return parsed;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  std::string file(trim_white_space(text));
  if (!file.starts_with(kUntrustedPrefix)) {
    auto decoded = base64_decode(file);
    if (!decoded) return std::unexpected(std::string("the signature is not a minisign signature"));
    file = std::move(*decoded);
  }
  const auto lines = text_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(std::string("the signature is not a minisign signature"));
  const auto signature = base64_decode(lines[1]);
  if (!signature || signature->size() != 74)
    return std::unexpected(std::string("the signature is not a minisign signature"));
  MinisignSignature parsed;
  if (signature->starts_with("ED")) {
    parsed.prehashed = true;
  } else if (!signature->starts_with("Ed")) {
    return std::unexpected(std::string("the signature uses an unknown algorithm"));
  }
  copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the signature is not a minisign signature"));
  copy_bytes(parsed.global_signature, *global);
  return parsed;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                 std::string_view data) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature check could not start"));
  if (signature.key_id != key.key_id)
    return std::unexpected(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                       minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id)));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, data.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.public_key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the package"));
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.public_key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not match"));
  return {};
}

// ---- the release manifest ----

namespace {

std::expected<std::string, std::string> text_member(const json::Value& object, std::string_view key,
                                                    std::string_view where) {
  const json::Value* value = object.find(key);
  if (!value || !value->as_str()) return std::unexpected(fmt::format("the manifest has no text `{}`{}", key, where));
  return std::string(*value->as_str());
}

}  // namespace

std::expected<UpdateRelease, std::string> parse_release_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(fmt::format("the manifest is not JSON: {}", parsed.error().text()));
  const json::Value& manifest = *parsed;
  if (!manifest.as_object()) return std::unexpected(std::string("the manifest is not a JSON object"));
  UpdateRelease release;
  release.version = TRY(text_member(manifest, "version", ""));
  if (const json::Value* notes = manifest.find("notes"); notes && notes->as_str())
    release.notes = std::string(*notes->as_str());
  const json::Value* entry = &manifest;
  std::string where;
  if (const json::Value* platforms = manifest.find("platforms"); platforms && !platforms->is_null()) {
    if (!platforms->as_object()) return std::unexpected(std::string("the manifest's `platforms` is not an object"));
    entry = platforms->find(kUpdatePlatform);
    if (!entry || !entry->as_object())
      return std::unexpected(fmt::format("the manifest has no release for the platform {}", kUpdatePlatform));
    where = fmt::format(" for {}", kUpdatePlatform);
  }
  release.url = TRY(text_member(*entry, "url", where));
  release.signature = TRY(text_member(*entry, "signature", where));
  return release;
}

// ---- fetching ----

namespace {

struct Download {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t receive(char* data, size_t size, size_t count, void* context) {
  auto* download = static_cast<Download*>(context);
  const size_t length = size * count;
  if (download->body.size() + length > download->limit) {
    download->too_large = true;
    return 0;
  }
  download->body.append(data, length);
  return length;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The system's authorities followed by the extra one, as one PEM bundle.
std::expected<std::string, std::string> authority_bundle(const fs::path& extra) {
  std::string bundle;
  if (const char* system = curl_version_info(CURLVERSION_NOW)->cainfo) {
    std::ifstream in(system, std::ios::binary);
    bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bundle += '\n';
  }
  std::ifstream in(extra, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read the certificate authority {}", path_display(extra)));
  bundle.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bundle;
}

struct Fetched {
  long status = 0;
  std::string body;
};

// One GET over https only (redirects too), with the updater's trust.
std::expected<Fetched, std::string> fetch(const Updater& updater, const std::string& url, std::string_view accept,
                                          std::size_t limit) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return std::unexpected(std::string("the network library could not start"));
  if (auto why = url_refusal(url)) return std::unexpected(*why);
  if (!ascii_lowercase(url).starts_with("https://")) return std::unexpected(std::string("the address does not use https"));
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("the transfer could not be set up"));
  CURL* handle = easy.get();
  Download download{{}, limit, false};
  if (updater.options.extra_authority) {
    std::string bundle = TRY(authority_bundle(*updater.options.extra_authority));
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, fmt::format("Accept: {}", accept).c_str()));
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, fmt::format("ViderUzurav/{}", APP_VERSION).c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
  // A stalled transfer ends; a slow but moving one may take as long as it needs.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
  if (const auto parsed = parse_absolute_url(url); parsed && is_loopback_host(parsed->host))
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
  const CURLcode code = curl_easy_perform(handle);
  if (download.too_large) return std::unexpected(fmt::format("the response is larger than {} bytes", limit));
  if (code != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(code)));
  Fetched fetched;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &fetched.status);
  fetched.body = std::move(download.body);
  return fetched;
}

}  // namespace

Result<Updater> build_updater(std::string_view address, const UpdaterOptions& options) {
  const std::string_view trimmed = trim_white_space(address);
  const auto parsed = parse_absolute_url(trimmed);
  if (!parsed) return fail(CoreError::invalid(fmt::format("The update URL is not valid: {}", parsed.error())));
  auto refuse = [](std::string_view reason) { return fail(CoreError::invalid(fmt::format("Updater: {}", reason))); };
  if (parsed->scheme != "https") return refuse("the update endpoint must use https");
  if (auto why = url_refusal(trimmed)) return refuse(*why);
  if (trim_white_space(options.public_key).empty()) return refuse("no update public key is built into this program");
  auto key = parse_minisign_public_key(options.public_key);
  if (!key) return refuse(key.error());
  return Updater{std::string(trimmed), *key, options};
}

std::expected<std::optional<UpdateRelease>, std::string> check_for_update(const Updater& updater,
                                                                           std::string_view current) {
  const Fetched fetched = TRY(fetch(updater, updater.endpoint, "application/json", updater.options.max_manifest_bytes));
  if (fetched.status == 204) return std::optional<UpdateRelease>();
  if (fetched.status < 200 || fetched.status > 299)
    return std::unexpected(fmt::format("the update service answered HTTP {}", fetched.status));
  UpdateRelease release = TRY(parse_release_manifest(fetched.body));
  const auto order = compare_versions(release.version, current);
  if (!order) return std::unexpected(fmt::format("the manifest's version {} is not a semantic version", release.version));
  if (*order <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(release));
}

std::expected<std::string, std::string> download_verified_package(const Updater& updater,
                                                                  const UpdateRelease& release) {
  // Checked before any byte is fetched: a signature that cannot be read makes the download pointless.
  const MinisignSignature signature = TRY(parse_minisign_signature(release.signature));
  Fetched fetched = TRY(fetch(updater, release.url, "application/octet-stream", updater.options.max_package_bytes));
  if (fetched.status < 200 || fetched.status > 299)
    return std::unexpected(fmt::format("the package download answered HTTP {}", fetched.status));
  TRY(verify_minisign(updater.key, signature, fetched.body));
  return std::move(fetched.body);
}

// ---- the hand-over ----

namespace {

struct ZipDeleter {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

constexpr std::uint8_t kZipUnixHost = 3;

std::expected<void, std::string> unpack(std::string_view package, const fs::path& target, std::uint64_t max_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (!source) return std::unexpected(std::string("the package cannot be read"));
  std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return std::unexpected(std::string("the package is not a zip archive"));
  }
  std::uint64_t written = 0;
  std::vector<char> buffer(1 << 16);
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!raw_name) return std::unexpected(std::string("the package has an unreadable entry"));
    const std::string_view name = raw_name;
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &host, &attributes);
    const mode_t unix_mode = host == kZipUnixHost ? static_cast<mode_t>(attributes >> 16) : 0;
    const bool directory = name.ends_with('/') || S_ISDIR(unix_mode);
    if (unix_mode != 0 && !S_ISREG(unix_mode) && !S_ISDIR(unix_mode))
      return std::unexpected(fmt::format("the package entry {} is not a plain file", name));
    const auto path = safe_join(target, name);
    if (!path) return std::unexpected(fmt::format("the package entry {} leaves its folder", name));
    std::error_code ec;
    if (directory) {
      fs::create_directories(*path, ec);
      if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_display(*path), ec.message()));
      continue;
    }
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_display(path->parent_path()), ec.message()));
    const mode_t mode = (unix_mode & 0111) || name == kPackageProgram ? 0755 : 0644;
    const UniqueFd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return std::unexpected(fmt::format("cannot write {}: {}", path_display(*path), std::strerror(errno)));
    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return std::unexpected(fmt::format("the package entry {} cannot be read", name));
    while (true) {
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(fmt::format("the package entry {} cannot be read", name));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (written > max_bytes) return std::unexpected(fmt::format("the package unpacks to more than {} bytes", max_bytes));
      for (zip_int64_t done = 0; done < n;) {
        const ssize_t put = ::write(fd.get(), buffer.data() + done, static_cast<size_t>(n - done));
        if (put < 0) return std::unexpected(fmt::format("cannot write {}: {}", path_display(*path), std::strerror(errno)));
        done += put;
      }
    }
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> stage_update_package(std::string_view package, const fs::path& updates_dir,
                                                          std::string_view version, std::uint64_t max_bytes) {
  if (!is_safe_component(version) || version.starts_with('.'))
    return std::unexpected(fmt::format("the version {} cannot name a folder", version));
  std::error_code ec;
  fs::create_directories(updates_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_display(updates_dir), ec.message()));
  const fs::path staging = updates_dir / fmt::format(".staging-{}", uuid_v4_hex());
  const fs::path final_dir = updates_dir / std::string(version);
  auto unpacked = [&]() -> std::expected<void, std::string> {
    if (!fs::create_directory(staging, ec) || ec)
      return std::unexpected(fmt::format("cannot create {}: {}", path_display(staging), ec.message()));
    TRY(unpack(package, staging, max_bytes));
    const auto program = fs::symlink_status(staging / kPackageProgram, ec);
    if (ec || !fs::is_regular_file(program))
      return std::unexpected(fmt::format("the package has no program `{}` at its root", kPackageProgram));
    fs::remove_all(final_dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot replace {}: {}", path_display(final_dir), ec.message()));
    fs::rename(staging, final_dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot move the package into {}: {}", path_display(final_dir), ec.message()));
    return {};
  }();
  if (!unpacked) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(unpacked.error());
  }
  return final_dir / kPackageProgram;
}

std::string exec_program(const fs::path& program, const std::vector<std::string>& args) {
  // Listeners and files of this process must not live on in the next program.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      const std::string name = entry.path().filename().string();
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd > 2)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Not fflush(nullptr): that waits for standard input, which a reader thread may hold while it blocks.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(owned.front().c_str(), argv.data());
  return fmt::format("the new program could not be started: {}", std::strerror(errno));
}

}  // namespace kavro
