#include "core/base/progress.hpp"

#include <fmt/format.h>

#include "core/base/error.hpp"

namespace kavro {

namespace {

// Only the quotation mark, the backslash and control characters are escaped; bytes that are
// not valid UTF-8 become U+FFFD so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view raw) {
  const std::string text = path_display(std::filesystem::path(raw));
  out.push_back('"');
  for (const char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
}

}  // namespace

std::string progress_snapshot_json(const ProgressSnapshot& s) {
  std::string out = "{\"task\":";
  append_json_string(out, s.task);
  out += ",\"stage\":";
  append_json_string(out, s.stage);
  out += ",\"message\":";
  append_json_string(out, s.message);
  out += fmt::format(",\"done_bytes\":{},\"total_bytes\":{},\"done_items\":{},\"total_items\":{},\"finished\":{}}}",
                     s.done_bytes, s.total_bytes, s.done_items, s.total_items, s.finished);
  return out;
}

std::shared_ptr<ProgressReporter> ProgressReporter::create(std::string task, ProgressSink sink,
                                                           std::shared_ptr<Clock> clock) {
  return std::shared_ptr<ProgressReporter>(new ProgressReporter(std::move(task), std::move(sink), std::move(clock)));
}

ProgressReporter::ProgressReporter(std::string task, ProgressSink sink, std::shared_ptr<Clock> clock)
    : task_(std::move(task)), sink_(std::move(sink)), clock_(std::move(clock)) {
  // One second in the past, so the first tick is sent at once.
  last_emit_ = clock_->now() - std::chrono::seconds(1);
}

void ProgressReporter::send(const ProgressSnapshot& snapshot) const {
  if (sink_) sink_(snapshot);
}

void ProgressReporter::set_stage(std::string_view stage, std::uint64_t items, std::uint64_t bytes) {
  {
    std::lock_guard lock(stage_mutex_);
    stage_.assign(stage);
  }
  done_bytes.store(0);
  done_items.store(0);
  total_items.store(items);
  total_bytes.store(bytes);
  emit("");
}

void ProgressReporter::tick() {
  {
    std::lock_guard lock(emit_mutex_);
    const auto now = clock_->now();
    // A clock reading earlier than the last emit counts as no time passed.
    if (now < last_emit_ || now - last_emit_ < kTickInterval) return;
    last_emit_ = clock_->now();
  }
  send(snapshot(""));
}

void ProgressReporter::emit(std::string_view message) {
  const auto now = clock_->now();
  {
    std::lock_guard lock(emit_mutex_);
    last_emit_ = now;
  }
  send(snapshot(message));
}

void ProgressReporter::finish(std::string_view message) {
  auto last = snapshot(message);
  last.finished = true;
  send(last);
}

ProgressSnapshot ProgressReporter::snapshot(std::string_view message) const {
  ProgressSnapshot s;
  s.task = task_;
  s.message.assign(message);
  std::lock_guard lock(stage_mutex_);
  s.stage = stage_;
  const auto bytes = done_bytes.load();
  s.done_bytes = bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes);
  s.total_bytes = total_bytes.load();
  s.done_items = done_items.load();
  s.total_items = total_items.load();
  return s;
}

void ProgressReporter::add_bytes(std::int64_t amount) {
  done_bytes.fetch_add(amount);
  tick();
}

void ProgressReporter::add_items(std::uint64_t count) {
  done_items.fetch_add(count);
  tick();
}

}  // namespace kavro
