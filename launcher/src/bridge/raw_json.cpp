#include "launcher/src/bridge/raw_json.hpp"

#include "core/json/json_record.hpp"

namespace kavro {

RawJson RawJson::of(const json::Value& value) { return RawJson{json::write_compact(value)}; }

RawJson RawJson::string(std::string_view text) { return RawJson{json::write_compact(json::Value(text))}; }

RawObject& RawObject::add_text(std::string_view key, std::string_view json_text) {
  if (out_.size() > 1) out_ += ',';
  out_ += json::write_compact(json::Value(key));
  out_ += ':';
  out_ += json_text;
  return *this;
}

RawJson RawObject::done() const { return RawJson{out_ + '}'}; }

RawArray& RawArray::add_text(std::string_view json_text) {
  if (out_.size() > 1) out_ += ',';
  out_ += json_text;
  return *this;
}

RawJson RawArray::done() const { return RawJson{out_ + ']'}; }

}  // namespace kavro
