#include "core/instance/instances.hpp"

#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/app/state_files.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

constexpr std::array<std::string_view, 5> kStatusWords = {"new", "installing", "ready", "incomplete",
                                                          "unsupported_loader"};
constexpr std::string_view kStateExpected = "internally tagged enum InstallState";

}  // namespace

std::string_view loader_display_name(Loader loader) {
  switch (loader) {
    case Loader::vanilla: return "Vanilla";
    case Loader::fabric: return "Fabric";
    case Loader::quilt: return "Quilt";
    case Loader::forge: return "Forge";
    case Loader::neoforge: return "NeoForge";
  }
  return {};
}

std::string_view gc_display_name(Gc gc) {
  switch (gc) {
    case Gc::g1: return "G1";
    case Gc::zgc_generational: return "ZgcGenerational";
  }
  return {};
}

std::string_view status_word(InstallStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

Instance default_instance() { return Instance{}; }

Instance new_instance_record(const NewInstance& spec) {
  Instance record = default_instance();
  record.name = spec.name;
  record.minecraft = spec.minecraft;
  record.loader = spec.loader;
  record.preset = spec.preset;
  const bool fabric = spec.loader == Loader::fabric;
  record.companion = fabric && spec.companion;
  record.perf_profiles.clear();
  if (fabric && spec.performance) record.perf_profiles.push_back("base");
  return record;
}

Result<Instance, json::Error> parse_instance(std::string_view text) { return json::read<Instance>(text); }

Result<Instance> read_instance_file(const std::filesystem::path& path) {
  // Bytes that are not UTF-8 fail the parse, so they are a json error like any other damage.
  const std::string bytes = TRY(read_state_file(path, kRecordFileMaxBytes));
  auto parsed = json::read<Instance>(bytes);
  if (!parsed) return fail(json::core_error(path, parsed.error()));
  return std::move(*parsed);
}

std::string instance_file_text(const Instance& instance) { return json::write_pretty(instance); }
std::string serialize_instance(const Instance& instance) { return json::write_compact(instance); }
json::Value instance_to_value(const Instance& instance) { return json::to_value(instance); }
Result<Instance, json::Error> instance_from_value(const json::Value& value) {
  return json::from_value<Instance>(value);
}

}  // namespace kavro

// ---------------------------------------------------------------------------------------------------------------
// InstallState: the status picks the variant; everything else is set aside and read for that variant afterwards,
// so "status" may come at any position.

namespace kavro::json {

namespace {

using Member = std::pair<std::string, Value>;

bool status_from_word(std::string_view word, InstallStatus& status, std::string& message) {
  for (std::size_t i = 0; i < kStatusWords.size(); ++i) {
    if (kStatusWords[i] == word) {
      status = static_cast<InstallStatus>(i);
      return true;
    }
  }
  message = message::unknown_variant(word, kStatusWords);
  return false;
}

bool status_from_value(const Value& value, InstallStatus& status, std::string& message) {
  const std::string* word = value.as_string();
  if (!word) {
    message = message::invalid_type(describe(value), "variant identifier");
    return false;
  }
  return status_from_word(*word, status, message);
}

// The texts of a variant from the members set aside: required, each once, strings; other keys ignored.
template <std::size_t N>
bool texts_from_members(std::span<const Member> members, const std::array<std::string_view, N>& keys,
                        const std::array<std::string*, N>& targets, std::string& message) {
  std::array<bool, N> seen{};
  for (const auto& [key, value] : members) {
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N) continue;
    if (seen[i]) {
      message = message::duplicate_field(key);
      return false;
    }
    seen[i] = true;
    const std::string* text = value.as_string();
    if (!text) {
      message = message::invalid_type(describe(value), "a string");
      return false;
    }
    *targets[i] = *text;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i]) {
      message = message::missing_field(keys[i]);
      return false;
    }
  }
  return true;
}

// The texts of a variant from the elements after the status word: exactly N strings.
template <std::size_t N>
bool texts_from_elements(std::span<const Value> elements, std::string_view variant_expected,
                         const std::array<std::string*, N>& targets, std::string& message) {
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= elements.size()) {
      message = message::invalid_length(i, variant_expected);
      return false;
    }
    const std::string* text = elements[i].as_string();
    if (!text) {
      message = message::invalid_type(describe(elements[i]), "a string");
      return false;
    }
    *targets[i] = *text;
  }
  if (elements.size() > N) {
    message = message::invalid_length(
        elements.size(), N == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", N));
    return false;
  }
  return true;
}

bool variant_from_members(InstallStatus status, std::span<const Member> members, InstallState& out,
                          std::string& message) {
  out = InstallState::of(status);
  switch (status) {
    case InstallStatus::incomplete: return texts_from_members<1>(members, {"reason"}, {&out.reason}, message);
    case InstallStatus::unsupported_loader:
      return texts_from_members<2>(members, {"loader", "version"}, {&out.loader, &out.version}, message);
    default: return true;
  }
}

bool variant_from_elements(InstallStatus status, std::span<const Value> elements, InstallState& out,
                           std::string& message) {
  out = InstallState::of(status);
  switch (status) {
    case InstallStatus::incomplete:
      return texts_from_elements<1>(elements, "struct variant InstallState::Incomplete with 1 element", {&out.reason},
                                    message);
    case InstallStatus::unsupported_loader:
      return texts_from_elements<2>(elements, "struct variant InstallState::UnsupportedLoader with 2 elements",
                                    {&out.loader, &out.version}, message);
    default: return texts_from_elements<0>(elements, {}, {}, message);
  }
}

// The status value at the reader (text form).
bool read_status(Reader& r, InstallStatus& status) {
  const int c = r.peek_ws();
  if (c < 0) return r.fail_peek(Code::eof_value);
  if (c != '"') return r.invalid_type("variant identifier");
  r.eat();
  std::string word;
  if (!r.string(word)) return false;
  std::string message;
  if (!status_from_word(word, status, message)) return r.fail_here(std::move(message));
  return true;
}

bool read_state_object(Reader& r, InstallState& out) {
  std::optional<InstallStatus> status;
  std::vector<Member> rest;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (key == "status") {
      if (status) return r.fail_custom(message::duplicate_field("status"));
      InstallStatus word{};
      if (!r.colon() || !read_status(r, word)) return false;
      status = word;
      continue;
    }
    std::string name(key);
    Value value;
    if (!r.colon() || !r.value(value)) return false;
    rest.emplace_back(std::move(name), std::move(value));
  }
  if (!status) return r.fail_custom(message::missing_field("status"));
  std::string message;
  if (!variant_from_members(*status, rest, out, message)) return r.fail_custom(std::move(message));
  return true;
}

bool read_state_array(Reader& r, InstallState& out) {
  bool first = true;
  bool has = false;
  if (!r.next_element(first, has)) return false;
  if (!has) return r.fail_custom(message::missing_field("status"));
  InstallStatus status{};
  if (!read_status(r, status)) return false;
  std::vector<Value> rest;
  for (;;) {
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    Value value;
    if (!r.value(value)) return false;
    rest.push_back(std::move(value));
  }
  std::string message;
  if (!variant_from_elements(status, rest, out, message)) return r.fail_custom(std::move(message));
  return true;
}

}  // namespace

bool Codec<InstallState>::read(Reader& r, InstallState& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (!r.enter()) return false;
    const bool ok = read_state_object(r, out);
    r.leave();
    return ok ? r.end_map() : r.fail_map();
  }
  if (c == '[') {
    if (!r.enter()) return false;
    const bool ok = read_state_array(r, out);
    r.leave();
    return ok ? r.end_seq() : r.fail_seq();
  }
  if (c < 0) return r.fail_peek(Code::eof_value);
  return r.invalid_type(kStateExpected);
}

bool Codec<InstallState>::read(const Value& value, InstallState& out, Error& error) {
  std::string message;
  InstallStatus status{};
  bool ok = false;
  if (const Object* object = value.as_object()) {
    const Value* word = object->find("status");
    if (!word) {
      message = message::missing_field("status");
    } else if (status_from_value(*word, status, message)) {
      std::vector<Member> rest;
      for (const auto& member : *object)
        if (member.first != "status") rest.push_back(member);
      ok = variant_from_members(status, rest, out, message);
    }
  } else if (const Array* array = value.as_array()) {
    if (array->empty()) {
      message = message::missing_field("status");
    } else if (status_from_value(array->front(), status, message)) {
      ok = variant_from_elements(status, std::span<const Value>(*array).subspan(1), out, message);
    }
  } else {
    message = message::invalid_type(describe(value), kStateExpected);
  }
  if (!ok) error = Error{std::move(message)};
  return ok;
}

void Codec<InstallState>::write(Writer& w, const InstallState& state) {
  w.begin_object();
  w.key("status");
  w.string(status_word(state.status));
  switch (state.status) {
    case InstallStatus::incomplete:
      w.key("reason");
      w.string(state.reason);
      break;
    case InstallStatus::unsupported_loader:
      w.key("loader");
      w.string(state.loader);
      w.key("version");
      w.string(state.version);
      break;
    default: break;
  }
  w.end_object();
}

}  // namespace kavro::json
