/*
 * Turns a series of writer calls into JSON text or into a Value tree. The text writer keeps the
 * nesting depth and two flags, from which it works out where commas and line breaks go, and leaves
 * the spacing to its layout. The tree writer keeps a stack of open containers and places each new
 * value in the innermost one. Both rely on correctly nested calls, with a key before each member's
 * value. write_compact and write_pretty run a whole Value through the text writer.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/json/text.hpp"

namespace kavro::json {

struct CompactLayout {
  static void line_break(std::string&, std::size_t) {}
  static constexpr std::string_view colon = ":";
};

struct PrettyLayout {
  static void line_break(std::string& out, std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
  }
  static constexpr std::string_view colon = ": ";
};

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class I>
void append_integer(std::string& out, I value) {
  char buf[24];  // the longest 64-bit integer, sign included, is 20 characters
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// A std::string may hold any bytes (a path, for one), hence the U+FFFD for those that are not UTF-8.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  // run marks the start of the bytes not yet copied. Plain stretches are copied in one append when
  // a byte needs replacing, and the tail after the loop.
  const char* run = p;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t len =
          detail::utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
      if (len != 0) {
        p += len;
        continue;
      }
      out.append(run, p);
      out += "\xEF\xBF\xBD";
      // Steps over a single byte, so each byte of a broken sequence gets its own replacement: E2
      // 82 at the end of the text yields two.
      run = ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++p;
  }
  out.append(run, end);
  out += '"';
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Text

template <class Layout>
void TextWriter<Layout>::next_item() {
  // empty_ describes the innermost container alone; open sets it and close clears it, so the outer
  // container continues with a comma.
  if (!empty_) *out_ += ',';
  empty_ = false;
  Layout::line_break(*out_, depth_);
}

template <class Layout>
void TextWriter<Layout>::before_value() {
  // A member's value follows its key directly, since key has already written the comma and the
  // line break. A value at depth 0 gets neither.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) next_item();
}

template <class Layout>
void TextWriter<Layout>::open(char bracket) {
  before_value();
  *out_ += bracket;
  ++depth_;
  empty_ = true;
}

template <class Layout>
void TextWriter<Layout>::close(char bracket) {
  --depth_;
  // The depth drops first so that the bracket lines up with the line that opened its container; an
  // empty container stays [] or {}.
  if (!empty_) Layout::line_break(*out_, depth_);
  *out_ += bracket;
  empty_ = false;  // the closed container is an item of the one around it
}

template <class Layout>
void TextWriter<Layout>::null() {
  before_value();
  *out_ += "null";
}

template <class Layout>
void TextWriter<Layout>::boolean(bool value) {
  before_value();
  *out_ += value ? "true" : "false";
}

template <class Layout>
void TextWriter<Layout>::u64(std::uint64_t value) {
  before_value();
  append_integer(*out_, value);
}

template <class Layout>
void TextWriter<Layout>::i64(std::int64_t value) {
  before_value();
  append_integer(*out_, value);
}

template <class Layout>
void TextWriter<Layout>::f64(double value) {
  before_value();
  // append_double would write NaN or inf, which JSON does not have.
  if (std::isfinite(value))
    append_double(*out_, value);
  else
    *out_ += "null";
}

template <class Layout>
void TextWriter<Layout>::string(std::string_view value) {
  before_value();
  append_escaped(*out_, value);
}

template <class Layout>
void TextWriter<Layout>::key(std::string_view key) {
  next_item();
  append_escaped(*out_, key);
  *out_ += Layout::colon;
  after_key_ = true;
}

template <class Layout>
void TextWriter<Layout>::value(const Value& value) {
  // The class is final, so these calls are direct.
  switch (value.type()) {
    case Value::Type::null: null(); return;
    case Value::Type::boolean: boolean(*value.as_bool()); return;
    case Value::Type::u64: u64(std::get<std::uint64_t>(value.storage())); return;
    case Value::Type::i64: i64(std::get<std::int64_t>(value.storage())); return;
    case Value::Type::f64: f64(std::get<double>(value.storage())); return;
    case Value::Type::string: string(*value.as_string()); return;
    case Value::Type::array:
      open('[');
      for (const Value& item : *value.as_array()) this->value(item);
      close(']');
      return;
    case Value::Type::object:
      open('{');
      for (const auto& [k, item] : *value.as_object()) {
        key(k);
        this->value(item);
      }
      close('}');
      return;
  }
}

template class TextWriter<CompactLayout>;
template class TextWriter<PrettyLayout>;

// ---------------------------------------------------------------------------------------------------------------
// Value

Value& ValueWriter::slot() {
  if (open_.empty()) return *root_;
  Value* top = open_.back();
  if (Array* array = top->as_array()) return array->emplace_back();
  // For a repeated key this resets the earlier value to null before the caller assigns the new
  // one. The key is moved out, so key must be called again before the next member.
  return top->as_object()->insert_or_assign(std::move(pending_key_), Value());
}

void ValueWriter::open(Value container) {
  Value& v = slot();
  v = std::move(container);
  // The pointer stays good while the container is open: new values go to the innermost one, so the
  // vector that holds this container does not grow until it is closed.
  open_.push_back(&v);
}

void ValueWriter::close() { open_.pop_back(); }

void ValueWriter::null() { slot() = Value(); }
void ValueWriter::boolean(bool value) { slot() = Value(value); }
void ValueWriter::u64(std::uint64_t value) { slot() = Value(value); }
// The stored kind follows the sign, not the method: 5 becomes u64, -5 becomes i64.
void ValueWriter::i64(std::int64_t value) { slot() = Value(value); }
void ValueWriter::f64(double value) { slot() = std::isfinite(value) ? Value(value) : Value(); }
void ValueWriter::string(std::string_view value) { slot() = Value(value); }
void ValueWriter::begin_array() { open(Value::array()); }
void ValueWriter::end_array() { close(); }
void ValueWriter::begin_object() { open(Value::object()); }
void ValueWriter::key(std::string_view key) { pending_key_.assign(key); }
void ValueWriter::end_object() { close(); }
void ValueWriter::value(const Value& value) { slot() = value; }

// ---------------------------------------------------------------------------------------------------------------
// Entry points for values

std::string write_compact(const Value& value) {
  std::string out;
  CompactWriter(out).value(value);
  return out;
}

std::string write_pretty(const Value& value) {
  std::string out;
  PrettyWriter(out).value(value);
  return out;
}

}  // namespace kavro::json
