// JSON text that is already written: command answers and task results keep their key order this way (the value
// type of core/json.hpp sorts object keys).
#pragma once

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace kavro {

struct RawJson {
  std::string text = "null";

  static RawJson null() { return RawJson{}; }
  static RawJson of(const json::Value& value);   // compact; object keys in ascending byte order
  static RawJson string(std::string_view text);  // a JSON string
  static RawJson boolean(bool value) { return RawJson{value ? "true" : "false"}; }
  bool operator==(const RawJson&) const = default;
};

// A declared record (or any type json::write_compact takes), in declaration order.
// Defined in raw_json_record.hpp, which pulls in the record layer.
template <class T>
RawJson raw_json(const T& value);

// Builds one object from members whose values are already JSON text, in the order added.
class RawObject {
 public:
  RawObject& add(std::string_view key, const RawJson& value) { return add_text(key, value.text); }
  RawObject& add_text(std::string_view key, std::string_view json_text);
  RawJson done() const;

 private:
  std::string out_ = "{";
};

// Builds one array from elements that are already JSON text.
class RawArray {
 public:
  RawArray& add(const RawJson& value) { return add_text(value.text); }
  RawArray& add_text(std::string_view json_text);
  RawJson done() const;

 private:
  std::string out_ = "[";
};

}  // namespace kavro
