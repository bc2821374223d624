// Background tasks and their "task" events, and ErrorPayload, the page's form of a CoreError.
//
// A command that starts long work:
//
//   add_plain(table, "instance_install", {"id"}, [](App& app, AppState& state, std::string id) -> Result<RawJson> {
//     auto java = settings_snapshot(state).java_path;
//     auto task = start_task(app, state, "install", id, [id, java](TaskContext& task) -> Result<RawJson> {
//       task.progress->set_stage("download", total_items, total_bytes);
//       if (task.cancel.cancelled()) return fail(CoreError::cancelled());
//       ...
//       return raw_json(result_record);
//     });
//     return RawJson::string(task);
//   });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/progress.hpp"
#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

class App;
struct AppState;

// What the work of a task gets besides its own captures.
struct TaskContext {
  App& app;
  std::string id;
  CancelToken cancel;
  std::shared_ptr<ProgressReporter> progress;  // its task text is the task's kind
};

using TaskWork = std::function<Result<RawJson>(TaskContext&)>;

// Registers a new task (random version-4 UUID, fresh token), spawns its work on the runtime and answers its id at
// once. No event is sent at the start: each progress update becomes a "task" event, and when the work ends the id
// leaves the registry and the last event (kind "{kind}:done") carries the result or the ErrorPayload.
std::string start_task(App& app, AppState& state, std::string kind, std::optional<std::string> instance, TaskWork work);

// Sets the token of a running task; unknown or ended ids change nothing.
void cancel_task(AppState& state, std::string_view id);

// The payload of the "task" event.
struct TaskEvent {
  std::string id;
  std::string kind;
  std::optional<std::string> instance;
  std::optional<ProgressSnapshot> progress;
  std::optional<CoreError> error;
  std::optional<RawJson> result;
};

// {"id","kind","instance","progress","error","result"}, every key present, null where it does not apply.
std::string task_event_json(const TaskEvent& event);
void emit_task_event(App& app, const TaskEvent& event);

// {"auth_code","code","kind","message","path"}: the message is the error's display text after redact.
RawJson serialize_error_payload(const CoreError& error);

}  // namespace kavro
