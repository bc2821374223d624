// The writers: codecs make one series of calls (scalars, begin/end pairs, key() before each member's value) and
// the sink decides where it goes: compact text, pretty text, or a Value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/value.hpp"

namespace kavro::json {

// What codecs write to. Calls must nest (each begin with its end, a key before each member's value); the sinks
// trust the codecs for that and check nothing. Writing never fails.
class Writer {
 public:
  virtual ~Writer() = default;

  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void u64(std::uint64_t value) = 0;
  virtual void i64(std::int64_t value) = 0;
  // NaN and the infinities are written as null.
  virtual void f64(double value) = 0;
  template <class I>
  void integer(I value) {
    if constexpr (std::is_signed_v<I>) {
      if (value < 0) return i64(static_cast<std::int64_t>(value));
    }
    u64(static_cast<std::uint64_t>(value));
  }
  virtual void string(std::string_view value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  // The key of the next member; the member's value is the next call.
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  // A whole value, its object members in their (byte) order.
  virtual void value(const Value& value) = 0;

 protected:
  Writer() = default;
  Writer(const Writer&) = default;
  Writer& operator=(const Writer&) = default;
};

// The text layouts; each only decides what stands between the tokens.
struct CompactLayout;  // no white space at all
struct PrettyLayout;   // two-space indent, `"key": value`, "[]" and "{}" when empty, no final line end

// Appends the text of what is written to `out`. Strings are escaped minimally: the quote, the backslash and control
// characters; bytes that are not valid UTF-8 are written as U+FFFD, so the text always reads back.
template <class Layout>
class TextWriter final : public Writer {
 public:
  explicit TextWriter(std::string& out) : out_(&out) {}

  void null() override;
  void boolean(bool value) override;
  void u64(std::uint64_t value) override;
  void i64(std::int64_t value) override;
  void f64(double value) override;
  void string(std::string_view value) override;
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void begin_object() override { open('{'); }
  void key(std::string_view key) override;
  void end_object() override { close('}'); }
  void value(const Value& value) override;

 private:
  void before_value();
  void next_item();
  void open(char bracket);
  void close(char bracket);

  std::string* out_;
  std::size_t depth_ = 0;   // open containers
  bool empty_ = true;       // the innermost open container has no item yet
  bool after_key_ = false;  // the next value is a member's, its key already written
};

extern template class TextWriter<CompactLayout>;
extern template class TextWriter<PrettyLayout>;
using CompactWriter = TextWriter<CompactLayout>;
using PrettyWriter = TextWriter<PrettyLayout>;

// Builds what is written into `root`: objects keep keys in byte order, and of a key written twice the later value
// wins. Not finite doubles become null.
class ValueWriter final : public Writer {
 public:
  explicit ValueWriter(Value& root) : root_(&root) {}

  void null() override;
  void boolean(bool value) override;
  void u64(std::uint64_t value) override;
  void i64(std::int64_t value) override;
  void f64(double value) override;
  void string(std::string_view value) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void value(const Value& value) override;

 private:
  Value& slot();
  void open(Value container);
  void close();

  Value* root_;
  std::vector<Value*> open_;  // the open containers, innermost last
  std::string pending_key_;
};

// The text of a value: no white space at all / the pretty layout.
std::string write_compact(const Value& value);
std::string write_pretty(const Value& value);

}  // namespace kavro::json
