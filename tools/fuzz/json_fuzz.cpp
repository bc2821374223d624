// Fuzz target for the JSON module: parse, typed record reads, and write/re-read round trips.
//
// LLVMFuzzerTestOneInput is the libFuzzer entry point. Without libFuzzer (the default build) a small driver
// mutates the files of the given corpus folders with a seeded generator for a bounded time or number of runs:
//   json_fuzz [--seconds N] [--runs N] [--seed S] <corpus folder or file>...
// Any broken invariant prints the input (hex) and aborts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_record.hpp"

namespace fuzz {

using namespace kavro;

// Tests the JSON module by making its parts check one another, so no expected output is needed.
// The entry point hands each input to run_one, which parses it into a plain value, writes and
// re-reads that value, then holds the skipper and the typed reader of Sample to the same parse
// result. A disagreement ends in broken, which never returns, and later steps rely on that. The
// standalone driver uses the same entry point, first with the corpus as it stands and then with
// mutated copies.
enum class Kind { alpha, beta, gamma };
// The json::Of<Kind> argument lets argument-dependent lookup find this function, so it has to stay
// in the namespace of Kind.
constexpr auto json_vocabulary(json::Of<Kind>) {
  return json::vocabulary<Kind>({{Kind::alpha, "alpha"}, {Kind::beta, "beta"}, {Kind::gamma, "gamma"}});
}

struct Inner {
  std::uint32_t n = 0;
  std::optional<std::string> s;
  bool operator==(const Inner&) const = default;
};
// A member missing from this list would keep its default on both sides of a comparison, and its
// round trip would go untested.
constexpr auto json_record(json::Of<Inner>) {
  return json::record("Inner", json::field("n", &Inner::n), json::field("s", &Inner::s));
}

// One field of every supported kind, some defaulted, so most inputs reach deep into the reader.
struct Sample {
  std::string a;
  std::int64_t b = 0;
  std::optional<std::uint64_t> c;
  bool d = false;
  // The defaulted equality takes -0.0 and 0.0 as the same number, so a lost sign is caught only by
  // identical, on plain values.
  double e = 0;
  std::vector<Inner> f;
  std::map<std::string, Kind> g;
  json::Value h;
  Kind k = Kind::alpha;
  std::optional<Inner> m;
  // The narrowest integer here, -128 to 127: a short number such as 128 is enough to reach the
  // range check.
  std::int8_t small = 0;
  bool operator==(const Sample&) const = default;
};
constexpr auto json_record(json::Of<Sample>) {
  using json::field;
  return json::record("Sample", field("a", &Sample::a), field("b", &Sample::b, json::defaulted), field("c", &Sample::c),
                      field("d", &Sample::d, json::defaulted), field("e", &Sample::e, json::defaulted),
                      field("f", &Sample::f, json::defaulted), field("g", &Sample::g, json::defaulted),
                      field("h", &Sample::h, json::defaulted), field("k", &Sample::k, json::defaulted),
                      field("m", &Sample::m, json::omit_none), field("small", &Sample::small, json::defaulted));
}

struct Empty {};
// With no fields to deduce the type from, the record type is named explicitly.
constexpr auto json_record(json::Of<Empty>) { return json::record<Empty>("Empty"); }

// Views have no closing NUL, hence the explicit lengths. The input goes out as hex because control
// bytes and invalid UTF-8 would not survive as text.
[[noreturn]] void broken(std::string_view what, std::string_view input, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fprintf(stderr, "input (%zu bytes):", input.size());
  // The unsigned type matters: a signed char holding FF would be widened to a negative int and
  // print as ffffffff.
  for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void check_position(const json::Error& error, std::string_view input) {
  if (error.line == 0) return;
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n';
  if (error.line > lines || error.column > input.size())
    broken("error position outside the input", input, error.text());
}

bool doubles_identical(const json::Value& a, const json::Value& b);

// Value equality that also tells -0.0 from 0.0 (the writers must keep the sign).
bool identical(const json::Value& a, const json::Value& b) {
  // Comparing types first makes a number that came back as another type count as a change, and
  // lets the code below use b's array or object without a null check.
  if (a.type() != b.type()) return false;
  if (a.type() == json::Value::Type::f64) return doubles_identical(a, b);
  if (const auto* x = a.as_array()) {
    const auto* y = b.as_array();
    if (x->size() != y->size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i)
      if (!identical((*x)[i], (*y)[i])) return false;
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto* y = b.as_object();
    if (x->size() != y->size()) return false;
    // Both objects are walked in step, so the same members in another order count as different.
    // The size check above keeps j from running past the end.
    auto j = y->begin();
    for (auto i = x->begin(); i != x->end(); ++i, ++j)
      if (i->first != j->first || !identical(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

// Compares the bits, since == would call -0.0 and 0.0 equal. Both values must hold an f64, as the
// results are dereferenced unchecked.
bool doubles_identical(const json::Value& a, const json::Value& b) {
  const double x = *a.as_f64();
  const double y = *b.as_f64();
  return std::memcmp(&x, &y, sizeof x) == 0;
}

void run_one(std::string_view input) {
  // Parse, then both writers must read back to the same value.
  auto parsed = json::parse(input);
  // A refused input does not end the run: the skipper and typed readers still get it, and must
  // refuse it too, apart from the exceptions below.
  if (!parsed) {
    check_position(parsed.error(), input);
  } else {
    const std::string compact = json::write_compact(*parsed);
    const std::string pretty = json::write_pretty(*parsed);
    auto again = json::parse(compact);
    if (!again || !identical(*again, *parsed)) broken("compact text does not read back", input, compact);
    auto again_pretty = json::parse(pretty);
    if (!again_pretty || !identical(*again_pretty, *parsed)) broken("pretty text does not read back", input, pretty);
    // Both texts already read back to the same value; this also requires that value to produce the
    // same bytes again.
    if (json::write_compact(*again_pretty) != compact) broken("writers disagree", input);
  }

  // A skipped value is accepted exactly when it parses, apart from number ranges and nesting depth.
  json::Reader skipper(input);
  const bool skipped = skipper.skip() && skipper.finish();
  if (!skipped) check_position(skipper.error(), input);
  if (parsed && !skipped) broken("skipping refused a value that parses", input, skipper.error().text());
  // Only the parser may be stricter. For example, 1e400 is well-formed JSON but too large for a
  // double. The two reasons are matched by their exact wording, so changing those messages in the
  // JSON module makes this check abort.
  if (!parsed && skipped) {
    const std::string& m = parsed.error().message;
    if (m != "number out of range" && m != "recursion limit exceeded")
      broken("skipping accepted a value that does not parse", input, m);
  }

  // Typed reads: text and value readers agree, and what is written reads back the same.
  auto sample = json::read<Sample>(input);
  if (!sample) {
    check_position(sample.error(), input);
  } else {
    // This also guards the next line, which dereferences parsed.
    if (!parsed) broken("typed read accepted what does not parse", input, parsed.error().text());
    auto from_value = json::from_value<Sample>(*parsed);
    if (!from_value || !(*from_value == *sample))
      broken("value reader disagrees with text reader", input, from_value ? "" : from_value.error().text());
    for (const std::string& text : {json::write_compact(*sample), json::write_pretty(*sample)}) {
      auto back = json::read<Sample>(text);
      if (!back || !(*back == *sample)) broken("written record does not read back", input, text);
    }
    // Goes from record to value and back without any text, so a fault in to_value is not mistaken
    // for one in the writers.
    auto through_value = json::from_value<Sample>(json::to_value(*sample));
    if (!through_value || !(*through_value == *sample)) broken("to_value does not read back", input);
  }
  if (parsed) {
    auto by_value = json::from_value<Sample>(*parsed);
    if (!by_value && by_value.error().line != 0) broken("value reader gave a position", input);
  }

  // Other entry points must not misbehave on any input.
  (void)json::read<std::vector<Kind>>(input);
  (void)json::read<std::map<std::string, std::optional<double>>>(input);
  (void)json::read<json::Value>(input);
  (void)json::read<Empty>(input);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef KAVRO_LIBFUZZER
namespace {

// Random bytes seldom form valid JSON, so whole fragments are spliced in: punctuation, Sample's
// field names and Kind's words, and edge cases such as a lone surrogate escape, a byte UTF-8 never
// uses and 18446744073709551616, one more than a uint64 holds.
const char* const kTokens[] = {"{",
                               "}",
                               "[",
                               "]",
                               ",",
                               ":",
                               "\"",
                               "null",
                               "true",
                               "false",
                               "-0",
                               "1e400",
                               "1.5",
                               "-1",
                               "\\u",
                               "\\uD800",
                               "\\\\",
                               "\\\"",
                               "\xC3\xA9",
                               "\xFF",
                               "18446744073709551616",
                               "\"a\"",
                               "\"b\"",
                               "\"f\":[",
                               "\"g\":{\"k\":\"beta\"}",
                               "\"h\":",
                               "{\"n\":",
                               "\"alpha\"",
                               "\"small\":",
                               "{\"gamma\":null}",
                               " ",
                               "\n",
                               "\t",
                               "\"m\":",
                               "e-7"};

// Applies one to six random edits to a copy of one corpus entry. The corpus must not be empty:
// pick(0) returns 0, and entry 0 is then read.
std::string mutate(const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  std::string s = corpus[pick(corpus.size())];
  const std::size_t steps = 1 + pick(6);
  for (std::size_t i = 0; i < steps; ++i) {
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 1:
        // erase stops at the end of the string: in "abc", position 2 with a count of 4 removes
        // just the "c".
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(4));
        break;
      // The extra position allows appending, and gives an empty string one place to insert.
      case 2: s.insert(pick(s.size() + 1), 1, static_cast<char>(rng())); break;
      case 3: {
        const char* token = kTokens[pick(std::size(kTokens))];
        s.insert(pick(s.size() + 1), token);
        break;
      }
      case 4: {
        const std::string& other = corpus[pick(corpus.size())];
        if (!other.empty()) {
          const std::size_t from = pick(other.size());
          s.insert(pick(s.size() + 1), other.substr(from, 1 + pick(64)));
        }
        break;
      }
      case 5:
        // The new length is below the old one, so this cuts at least one byte and may leave
        // nothing.
        if (!s.empty()) s.resize(pick(s.size()));
        break;
      case 6:
        if (!s.empty()) {
          const std::size_t from = pick(s.size());
          const std::string chunk = s.substr(from, 1 + pick(16));
          s.insert(pick(s.size() + 1), chunk);
        }
        break;
    }
  }
  return s;
}

// A file that cannot be opened yields an empty string, which then joins the corpus as an empty
// input.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  // Zero means no limit on the count; the time limit still applies.
  std::uint64_t runs = 0;
  std::uint64_t seed = 1;
  // These entries keep the corpus from being empty when no path is given. The third names Sample's
  // fields; the last lists a value for each in declared order, from "a" for a to -128 for small.
  std::vector<std::string> corpus = {
      "{}", "[]", R"({"a":"x","f":[{"n":1,"s":null}],"g":{"z":"alpha"},"h":[1,{"q":-0.0}],"k":{"beta":null}})",
      R"(["a",-5,7,true,2.5,[[3,"s"]],{},null,"gamma",{"n":4},-128])"};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      const std::filesystem::path path(arg);
      if (std::filesystem::is_directory(path)) {
        // Subfolders are not entered. The iteration order is unspecified and mutate picks entries
        // by index, so a seed repeats a run only if the files load in the same order.
        for (const auto& entry : std::filesystem::directory_iterator(path))
          if (entry.is_regular_file()) corpus.push_back(read_all(entry.path()));
      } else {
        corpus.push_back(read_all(path));
      }
    }
  }
  // The unchanged corpus runs in full before the clock starts, so even --seconds 0 checks it.
  for (const std::string& input : corpus)
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());

  std::mt19937_64 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t done = 0;
  // The limits are tested only between batches of 64, so --runs 100 performs 128 runs unless time
  // runs out first.
  while ((runs == 0 || done < runs) && std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 64; ++batch, ++done) {
      const std::string input = mutate(corpus, rng);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
  }
  // Reached only when no check failed, since broken aborts the process.
  std::printf("json_fuzz: %zu corpus inputs, %llu mutated runs, seed %llu, no invariant broken\n", corpus.size(),
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(seed));
  return 0;
}
#endif
