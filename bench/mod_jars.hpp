// Mod jars for the import and apply benches: real zips with a Fabric descriptor, so the placer's read of a jar's
// metadata does its whole work (random bytes fail it at the first look), handed to kavro-fakes ("/files/<name>").
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/hash.hpp"
#include "core/base/zip.hpp"
#include "core/json/json_file.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace bench {

// A jar served by the fake: its address, size and SHA-1.
struct ServedJar {
  std::string url;
  std::uint64_t size = 0;
  std::string sha1;
};

// A Fabric mod jar of about `size` bytes (never less than its descriptor and one class): the descriptor of mod `id`
// first, then class entries of 16 KB of bytes distinct per mod and entry, as a mod of that size has them. Stored
// without compression, as their bytes would not shrink. Errors are a text (empty on success).
inline std::string make_mod_jar(const std::filesystem::path& scratch, std::string_view id, std::uint64_t size,
                                std::string& bytes) {
  const std::filesystem::path path = scratch / fmt::format("{}.jar.tmp", id);
  auto writer = kavro::ZipWriter::create(path);
  if (!writer) return writer.error().display();
  const std::string descriptor =
      fmt::format(R"({{"schemaVersion":1,"id":"{0}","version":"1.0.0","name":"{0}","environment":"*",)"
                  R"("entrypoints":{{"main":["net.bench.{0}.Main"]}},)"
                  R"("depends":{{"fabricloader":">=0.15","minecraft":"1.20.1"}}}})",
                  id);
  if (!writer->add_bytes("fabric.mod.json", descriptor)) return "cannot write a jar";
  constexpr std::uint64_t kEntry = 16 * 1024;
  const kavro::ZipEntryStyle stored{.deflate_level = 0};
  const std::uint64_t entries = std::max<std::uint64_t>(1, size / kEntry);
  for (std::uint64_t c = 0; c < entries; ++c) {
    const std::uint64_t length = c + 1 < entries ? kEntry : std::max<std::uint64_t>(1, size - c * kEntry);
    const std::string name = fmt::format("net/bench/{}/Class{}.class", id, c);
    if (!writer->add_bytes(name, kavro::fakes::mirror_bytes(name, length), stored)) return "cannot write a jar";
  }
  if (!std::move(*writer).commit()) return "cannot write a jar";
  auto read = kavro::read_whole_file(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!read) return read.error().display();
  bytes = std::move(*read);
  return {};
}

// A jar to serve: the mod's id, about how large, and its file name on the fake.
struct JarSpec {
  std::string id;
  std::uint64_t size = 0;
  std::string file_name;
};

// Builds every jar (a few at a time) and hands each to the fake at `base_url` as "/files/<file_name>"; the served
// jars in the order of `specs`. Errors are a text (empty on success).
inline std::string serve_mod_jars(const std::string& base_url, const std::filesystem::path& scratch,
                                  const std::vector<JarSpec>& specs, std::vector<ServedJar>& served) {
  served.assign(specs.size(), ServedJar{});
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::string first_error;
  const auto work = [&] {
    const std::shared_ptr<kavro::HttpClient> control = kavro::build_http_client();
    for (std::size_t i = next++; i < specs.size(); i = next++) {
      std::string bytes;
      std::string error = make_mod_jar(scratch, specs[i].id, specs[i].size, bytes);
      if (error.empty()) {
        kavro::HttpRequest request;
        request.method = kavro::HttpMethod::post;
        request.url = fmt::format("{}/__control/files/{}", base_url, specs[i].file_name);
        request.headers = {{"Content-Type", "application/octet-stream"}};
        served[i].size = bytes.size();
        served[i].sha1 = kavro::sha1_hex(bytes);
        request.body = std::move(bytes);
        auto response = kavro::http_send(*control, request);
        if (!response)
          error = response.error().display();
        else if (response->status != 200)
          error = "the fake server refused a jar";
        served[i].url = fmt::format("{}/files/{}", base_url, specs[i].file_name);
      }
      if (!error.empty()) {
        std::lock_guard lock(mutex);
        if (first_error.empty()) first_error = std::move(error);
        next = specs.size();
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int t = 1; t < 4; ++t) threads.emplace_back(work);
    work();
  }
  return first_error;
}

}  // namespace bench
