#include "launcher/src/bridge/tasks.hpp"

#include "core/base/random.hpp"
#include "core/base/redact.hpp"
#include "core/json/json_record.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

namespace {

void finish_task(App& app, AppState& state, const TaskEvent& identity, Result<RawJson> outcome) {
  state.tasks.with([&](auto& tasks) { tasks.erase(identity.id); });
  TaskEvent last;
  last.id = identity.id;
  last.kind = identity.kind + ":done";
  last.instance = identity.instance;
  if (outcome && !json::valid_utf8(outcome->text))
    outcome = fail(CoreError::invalid("The task's result holds text that is not valid UTF-8."));
  if (outcome)
    last.result = std::move(*outcome);
  else
    last.error = std::move(outcome).error();
  emit_task_event(app, last);
}

}  // namespace

std::string start_task(App& app, AppState& state, std::string kind, std::optional<std::string> instance,
                       TaskWork work) {
  std::string id = uuid_v4();
  CancelToken token;
  state.tasks.with([&](auto& tasks) { tasks.insert_or_assign(id, token); });

  TaskEvent identity{id, kind, instance, {}, {}, {}};
  auto progress = ProgressReporter::create(
      kind,
      [&app, identity](const ProgressSnapshot& snapshot) {
        TaskEvent event = identity;
        event.progress = snapshot;
        emit_task_event(app, event);
      },
      app.clock());

  app.activity().begin();
  app.runtime().spawn_blocking([&app, &state, identity = std::move(identity), token, progress = std::move(progress),
                                work = std::move(work)]() mutable {
    Result<RawJson> outcome;
    {
      TaskContext context{app, identity.id, token, std::move(progress)};
      outcome = work(context);
      work = nullptr;  // the work's state is released before the task ends
    }
    finish_task(app, state, identity, std::move(outcome));
    app.activity().end();
  });
  return id;
}

void cancel_task(AppState& state, std::string_view id) {
  state.tasks.with([&](auto& tasks) {
    if (auto found = tasks.find(id); found != tasks.end()) found->second.cancel();
  });
}

RawJson serialize_error_payload(const CoreError& error) {
  json::Object payload;
  payload["auth_code"] =
      error.kind == ErrorKind::auth ? json::Value(sign_in_code_word(error.sign_in.code)) : json::Value();
  payload["code"] =
      error.kind == ErrorKind::provider ? json::Value(provider_code_word(error.provider_code)) : json::Value();
  payload["kind"] = json::Value(kind_word(error.kind));
  payload["message"] = json::Value(redact(error.display()));
  payload["path"] =
      error.kind == ErrorKind::io || error.kind == ErrorKind::integrity ? json::Value(error.path()) : json::Value();
  return RawJson::of(json::Value(std::move(payload)));
}

std::string task_event_json(const TaskEvent& event) {
  RawObject object;
  object.add("id", RawJson::string(event.id));
  object.add("kind", RawJson::string(event.kind));
  object.add("instance", event.instance ? RawJson::string(*event.instance) : RawJson::null());
  object.add_text("progress", event.progress ? progress_snapshot_json(*event.progress) : "null");
  object.add("error", event.error ? serialize_error_payload(*event.error) : RawJson::null());
  object.add("result", event.result ? *event.result : RawJson::null());
  return std::move(object).done().text;
}

void emit_task_event(App& app, const TaskEvent& event) { app.events().emit("task", task_event_json(event)); }

}  // namespace kavro
