// The dispatcher: argument reading with the exact rejection texts, plain and async commands, answers and
// rejections.
#include "launcher/src/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/app_test_support.hpp"
#include "launcher/src/bridge/command_registration.hpp"

namespace kavro {

// Sends commands through the dispatcher to a small table whose handlers mostly echo what they
// received, so a reply shows how each JSON argument was converted. The fixture builds an app from
// that table, and test::try_command passes a name with JSON text and gives back a reply, or
// nothing when no command has the name. Size and its json_record stand for a record argument. Some
// handlers also raise a shared counter, which lets a test prove that a rejected call never entered
// its handler.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The order of the fields matters beyond output: a record may also arrive as an array, read by
// position, so [800,600] becomes width 800 and height 600.
constexpr auto json_record(json::Of<Size>) {
  return json::record("Size", json::field("width", &Size::width), json::field("height", &Size::height));
}

namespace {

// Shared by the tests of this program run, so a test that reads it sets it to zero first. It is
// atomic because an async handler may run on another thread than the test.
std::atomic<int> handler_runs{0};

// The names in braces pair by position with the handler's parameters after App& and AppState&, so
// both lists must keep the same order. A handler that leaves out AppState& can answer before any
// state is managed.
CommandTable test_table() {
  CommandTable table;
  add_plain(table, "text", {"id"}, [](App&, AppState&, std::string id) -> Result<RawJson> {
    ++handler_runs;
    return RawJson::string(id);
  });
  // A std::optional parameter takes a missing key and an explicit null alike. Both reach the
  // handler as an empty optional and are written back as null.
  add_plain(table, "flags", {"id", "demo", "server"},
            [](App&, AppState&, std::string id, std::optional<bool> demo,
               std::optional<std::string> server) -> Result<RawJson> {
              ++handler_runs;
              return RawObject()
                  .add("id", RawJson::string(id))
                  .add("demo", demo ? RawJson::boolean(*demo) : RawJson::null())
                  .add("server", server ? RawJson::string(*server) : RawJson::null())
                  .done();
            });
  add_plain(table, "seconds", {"id", "seconds"},
            [](App&, AppState&, std::string, std::uint32_t seconds) -> Result<RawJson> {
              ++handler_runs;
              return RawJson::of(json::Value(seconds));
            });
  add_plain(table, "size", {"size"}, [](App&, AppState&, Size size) -> Result<RawJson> { return raw_json(size); });
  add_plain(table, "settings", {"settings"},
            [](App&, AppState&, Settings settings) -> Result<RawJson> { return raw_json(settings); });
  add_plain(table, "list", {"active"}, [](App&, AppState&, std::vector<std::string> active) -> Result<RawJson> {
    return RawJson::of(json::Value(static_cast<std::uint64_t>(active.size())));
  });
  add_plain(table, "stateless", [](App&) -> Result<RawJson> { return RawJson::string("done"); });
  add_plain(table, "fails", [](App&, AppState&) -> Result<RawJson> {
    return fail(
        CoreError::io(std::filesystem::path("/tmp/x.json"), std::make_error_code(std::errc::permission_denied)));
  });
  // The byte 0xff never occurs in UTF-8. The space after it matters too: a hex escape takes in as
  // many hex digits as follow, so a "b" right behind it would become part of the number.
  add_plain(table, "not_utf8", [](App&) -> Result<RawJson> { return RawJson{"\"bad \xff byte\""}; });
  add_async(table, "async_text", {"id"}, [](App&, AppState&, std::string id) -> Result<RawJson> {
    ++handler_runs;
    return RawJson::string(id + "!");
  });
  return table;
}

// The rows spell out just the detail. The frame around it comes from invalid_args_text, and the
// whole is then quoted, because a rejection travels as a JSON string and not as bare text.
std::string rejection(std::string_view key, std::string_view command, std::string_view detail) {
  return json::write_compact(json::Value(invalid_args_text(key, command, detail)));
}

class Dispatcher : public ::testing::Test {
 protected:
  test::TestApp t{test_table()};
};

TEST_F(Dispatcher, ReadsArgumentsOrRejectsWithTheExactTexts) {
  struct Case {
    std::string_view command;
    std::string args;
    bool ok;
    std::string value;  // JSON text of the result or of the rejection
  };
  // The arguments stay raw JSON text so that repeated keys and number forms reach the reader as
  // written. The u32 rows sit on the limit: 4294967295 is the largest value and passes, 4294967296
  // is one too many. A whole number out of range is an invalid value, while 1.5 is an invalid
  // type. An empty array counts as arguments without keys, so it gives the missing key text. The
  // settings row sends one field and gets the others back filled in.
  const std::vector<Case> cases = {
      {"text", R"({"id":"alpha"})", true, R"("alpha")"},
      {"text", R"({"id":"alpha","other":[1,{"x":null}]})", true, R"("alpha")"},  // unread keys are ignored
      {"text", "{}", false, rejection("id", "text", "command text missing required key id")},
      {"text", R"({"id":null})", false, rejection("id", "text", "invalid type: null, expected a string")},
      {"text", R"({"id":5})", false, rejection("id", "text", "invalid type: integer `5`, expected a string")},
      {"text", R"({"id":"a","id":"b"})", false, rejection("id", "text", "duplicate field `id`")},
      {"text", "[]", false, rejection("id", "text", "command text missing required key id")},
      {"flags", R"({"id":"a"})", true, R"({"id":"a","demo":null,"server":null})"},
      {"flags", R"({"id":"a","demo":null,"server":"mc.example:25565"})", true,
       R"({"id":"a","demo":null,"server":"mc.example:25565"})"},
      {"flags", R"({"id":"a","demo":true})", true, R"({"id":"a","demo":true,"server":null})"},
      {"flags", R"({"id":"a","demo":"yes"})", false,
       rejection("demo", "flags", R"(invalid type: string "yes", expected a boolean)")},
      // The first argument that cannot be read is the one reported.
      {"flags", R"({"demo":1})", false, rejection("id", "flags", "command flags missing required key id")},
      {"seconds", R"({"id":"a","seconds":0})", true, "0"},
      {"seconds", R"({"id":"a","seconds":4294967295})", true, "4294967295"},
      {"seconds", R"({"id":"a","seconds":4294967296})", false,
       rejection("seconds", "seconds", "invalid value: integer `4294967296`, expected u32")},
      {"seconds", R"({"id":"a","seconds":-1})", false,
       rejection("seconds", "seconds", "invalid value: integer `-1`, expected u32")},
      {"seconds", R"({"id":"a","seconds":1.5})", false,
       rejection("seconds", "seconds", "invalid type: floating point `1.5`, expected u32")},
      {"seconds", R"({"id":"a","seconds":"30"})", false,
       rejection("seconds", "seconds", R"(invalid type: string "30", expected u32)")},
      {"size", R"({"size":{"width":800,"height":600}})", true, R"({"width":800,"height":600})"},
      {"size", R"({"size":[800,600]})", true, R"({"width":800,"height":600})"},  // a record as an array
      {"size", R"({"size":{"width":800}})", false, rejection("size", "size", "missing field `height`")},
      {"size", R"({"size":{"width":1,"width":2,"height":3}})", false,
       rejection("size", "size", "duplicate field `width`")},
      {"size", R"({"size":[800]})", false,
       rejection("size", "size", "invalid length 1, expected struct Size with 2 elements")},
      {"size", R"({"size":"800x600"})", false,
       rejection("size", "size", R"(invalid type: string "800x600", expected struct Size)")},
      {"settings", R"({"settings":{"close_on_launch":true}})", true,
       R"({"msa_client_id":"","java_path":null,"close_on_launch":true,"minimize_on_launch":true,)"
       R"("download_concurrency":8,"selected_instance":null,"refresh_rate_override":null,"show_snapshots":false,)"
       R"("reduce_motion":false,"curseforge_enabled":true,"accepted_terms":null,"update_url":"",)"
       R"("auto_update_check":true})"},
      {"list", R"({"active":["a","b"]})", true, "2"},
      {"list", R"({"active":["a",3]})", false,
       rejection("active", "list", "invalid type: integer `3`, expected a string")},
  };
  for (const Case& c : cases) {
    auto reply = test::try_command(t.app, c.command, c.args);
    // Fatal, since the next two checks dereference the reply.
    ASSERT_TRUE(reply) << c.command;
    EXPECT_EQ(reply->ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply->value.text, c.value) << c.command << " " << c.args;
  }
}

TEST_F(Dispatcher, ARejectedArgumentRunsNoHandlerCode) {
  handler_runs = 0;
  ASSERT_FALSE(test::try_command(t.app, "seconds", R"({"id":"a","seconds":-5})")->ok);
  ASSERT_FALSE(test::try_command(t.app, "async_text", "{}")->ok);
  // Read before the valid call below, whose count of 1 then shows that the counter works and that
  // this zero means something.
  EXPECT_EQ(handler_runs, 0);
  ASSERT_TRUE(test::try_command(t.app, "seconds", R"({"id":"a","seconds":5})")->ok);
  EXPECT_EQ(handler_runs, 1);
}

// No reply at all is a different outcome from a reply with ok false. The arguments would suit
// "text", so the name alone can cause the miss.
TEST_F(Dispatcher, NamesMatchWholeAndCaseSensitive) {
  for (std::string_view name : {"Text", "text ", " text", "tex", "texts", ""})
    EXPECT_FALSE(test::try_command(t.app, name, R"({"id":"a"})")) << "'" << name << "'";
  EXPECT_EQ(command_not_found_text("Bootstrap"), "Command Bootstrap not found");
}

TEST_F(Dispatcher, AsyncCommandsReadTheirArgumentsAndAnswerFromTheRuntime) {
  auto ok = test::try_command(t.app, "async_text", R"({"id":"x"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (Reply{true, RawJson{R"("x!")"}}));
  auto missing = test::try_command(t.app, "async_text", "{}");
  EXPECT_EQ(*missing,
            (Reply{false, RawJson{rejection("id", "async_text", "command async_text missing required key id")}}));
  t.app.activity().wait_idle();
}

// The handler's CoreError becomes an object and not a plain string as in an argument rejection.
// The fields that do not apply to an io error, code and auth_code, are still present and hold
// null.
TEST_F(Dispatcher, AFailedCommandAnswersItsErrorPayload) {
  auto reply = test::try_command(t.app, "fails", "{}");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  auto payload = json::parse(reply->value.text);
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload->find("kind")->as_str(), "io");
  EXPECT_EQ(*payload->find("path")->as_str(), "/tmp/x.json");
  EXPECT_TRUE(payload->find("code")->is_null());
  EXPECT_TRUE(payload->find("auth_code")->is_null());
}

// The handler itself succeeded, yet the reply turns into a failure whose value is again valid
// JSON, so the caller can parse it like other rejections.
TEST_F(Dispatcher, AnAnswerThatIsNotUtf8BecomesTheWritersRejection) {
  auto reply = test::try_command(t.app, "not_utf8", "{}");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_TRUE(json::parse(reply->value.text)->is_string());
}

TEST(DispatcherState, CommandsNeedingTheStateAreRefusedUntilItIsManaged) {
  auto sink = std::make_shared<test::RecordingSink>();
  // Built directly, not through TestApp, so that the app starts without a managed state.
  App app(AppOptions{sink, std::make_shared<ManualClock>(), {}, {}, 1, {}}, test_table());
  auto refused = test::try_command(app, "text", R"({"id":"a"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Reply{false, RawJson::string("state not managed for field `state` on command `text`. You must "
                                                    "call `.manage()` before using this command")}));
  EXPECT_EQ(*test::try_command(app, "stateless", "{}"), (Reply{true, RawJson{R"("done")"}}));

  test::ScratchDir home;
  EXPECT_TRUE(app.manage(test::make_state(home.path(), app.clock())));
  EXPECT_FALSE(app.manage(test::make_state(home.path(), app.clock())));  // the first state stays
  // The same call that was refused above now works, which shows that the check is made per call
  // and not once at registration.
  EXPECT_TRUE(test::try_command(app, "text", R"({"id":"a"})")->ok);
}

TEST(DispatcherArgs, ABytesPayloadIsRefusedForEveryArgument) {
  test::TestApp t(test_table());
  std::promise<Reply> promise;
  // The reply comes through a callback, so a promise carries it out and get() blocks until it is
  // there. "flags" reads id first, and that is the key the rejection names.
  ASSERT_TRUE(handle_command(t.app, "flags", Args::bytes_payload(), [&](Reply r) { promise.set_value(r); }));
  EXPECT_EQ(
      promise.get_future().get().value.text,
      rejection("id", "flags", "command flags expected a value for key id but the IPC call used a bytes payload"));
}

TEST(DispatcherArgs, TextThatIsNotJsonIsRefusedWithItsPosition) {
  auto args = Args::parse(R"({"id": })");
  ASSERT_FALSE(args);
  // Columns count from 1: the closing brace stands where a value should be and is the eighth
  // character. Parsing fails before any command is involved, so the text names none.
  EXPECT_EQ(args.error().text(), "expected value at line 1 column 8");
}

}  // namespace
}  // namespace kavro
