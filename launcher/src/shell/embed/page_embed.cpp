// Build step: turns the page build (index.html and assets/) into the C++ table of embedded page files. Each file
// is stored brotli-compressed with its path, its content type and its plain size; each page script's CSP source
// expression ("'sha256-…'") is computed here, so it always matches the script that is embedded.
//
//   kavro-page-embed <dist folder> <output .cpp>
//
// The build must hold exactly the files the shell serves: the document, two scripts (the entry the document loads
// and the page the entry imports), one stylesheet, the logo and seven font subsets. Anything else (a further split
// chunk, an inlined asset, a missing font) fails the build.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;  // "/index.html", "/assets/…"
  std::string content_type;
  std::string plain;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kavro-page-embed: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string content_type_for(std::string_view name) {
  if (name.ends_with(".html")) return "text/html";
  if (name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".woff2")) return "font/woff2";
  fail("no content type for " + std::string(name));
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* bytes, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned value = bytes[i] << 16;
    if (i + 1 < size) value |= bytes[i + 1] << 8;
    if (i + 2 < size) value |= bytes[i + 2];
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(value >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[value & 63] : '=';
  }
  return out;
}

std::string script_source_expression(const std::string& script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr)) fail("SHA-256 failed");
  return "'sha256-" + base64(digest, size) + "'";
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<Entry> collect(const fs::path& dist) {
  std::vector<Entry> entries;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(dist, error)) {
    const std::string name = item.path().filename().string();
    if (name == "index.html") continue;
    if (name != "assets" || !item.is_directory()) fail("unexpected file in the page build: " + name);
  }
  if (error) fail("cannot list " + dist.string());
  entries.push_back({"/index.html", content_type_for("index.html"), read_file(dist / "index.html"), {}});
  for (const auto& item : fs::directory_iterator(dist / "assets", error)) {
    const std::string name = item.path().filename().string();
    if (!item.is_regular_file()) fail("unexpected entry in the page build: assets/" + name);
    entries.push_back({"/assets/" + name, content_type_for(name), read_file(item.path()), {}});
  }
  if (error) fail("cannot list " + (dist / "assets").string());
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

std::size_t count_type(const std::vector<Entry>& entries, std::string_view type) {
  return std::count_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.content_type == type; });
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

void check_layout(const std::vector<Entry>& entries, const std::vector<const Entry*>& scripts,
                  const Entry& stylesheet) {
  if (entries.size() != 12 || scripts.size() != 2 || count_type(entries, "text/css") != 1 ||
      count_type(entries, "image/png") != 1 || count_type(entries, "font/woff2") != 7)
    fail("the page build must hold index.html, two scripts, one stylesheet, one PNG and seven WOFF2 fonts");
  const auto document =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "/index.html"; });
  const std::string& html = document->plain;
  const auto loads = [&](const Entry* script) {
    return html.find("src=\"" + script->path + "\"") != std::string::npos;
  };
  if (loads(scripts[0]) == loads(scripts[1])) fail("index.html must load exactly one of the two scripts");
  const Entry& entry = loads(scripts[0]) ? *scripts[0] : *scripts[1];
  const Entry& page = loads(scripts[0]) ? *scripts[1] : *scripts[0];
  if (entry.plain.find("\"./" + file_name(page.path) + "\"") == std::string::npos &&
      entry.plain.find("`./" + file_name(page.path) + "`") == std::string::npos)
    fail(entry.path + " does not import " + page.path);
  if (html.find("href=\"" + stylesheet.path + "\"") == std::string::npos)
    fail("index.html does not load " + stylesheet.path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: kavro-page-embed <dist folder> <output .cpp>");
  std::vector<Entry> entries = collect(argv[1]);
  std::vector<const Entry*> scripts;
  const Entry* stylesheet = nullptr;
  for (auto& entry : entries) {
    entry.compressed = brotli(entry.plain);
    if (entry.content_type == "text/javascript") scripts.push_back(&entry);
    if (entry.content_type == "text/css") stylesheet = &entry;
  }
  if (scripts.empty() || !stylesheet) fail("the page build has no script or no stylesheet");
  check_layout(entries, scripts, *stylesheet);

  std::ostringstream out;
  out << "// Generated by kavro-page-embed from the page build. Do not edit.\n"
         "#include \"launcher/src/shell/page_files.hpp\"\n\n"
         "namespace kavro::shell {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "const unsigned char kFile" << i << "[] = {";
    for (std::size_t j = 0; j < entries[i].compressed.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(entries[i].compressed[j])) << ',';
    }
    out << "\n};\n";
  }
  out << "constexpr EmbeddedPageFile kFiles[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "  {" << cpp_string(entries[i].path) << ", " << cpp_string(entries[i].content_type) << ", kFile" << i
        << ", sizeof kFile" << i << ", " << entries[i].plain.size() << "},\n";
  }
  out << "};\nconstexpr std::string_view kGlobalScriptHashes[] = {";
  for (const Entry* script : scripts) out << cpp_string(script_source_expression(script->plain)) << ", ";
  out << "};\n}  // namespace\n\n"
         "std::span<const EmbeddedPageFile> embedded_page_files() { return kFiles; }\n"
         "std::span<const std::string_view> embedded_global_script_hashes() { return kGlobalScriptHashes; }\n\n"
         "}  // namespace kavro::shell\n";

  // Write only on change, so an unchanged page does not recompile the table.
  const std::string text = out.str();
  std::error_code error;
  if (fs::exists(argv[2], error) && read_file(argv[2]) == text) return 0;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) fail(std::string("cannot write ") + argv[2]);
  return 0;
}
