/*
 * Answers a page call at most once, with a JSON envelope. ok() and error() build the text, send()
 * moves it with both WebKit references into a PendingSend, and deliver() answers and releases
 * them. A PageReply destroyed unanswered sends a rejection, so the page is not left waiting.
 */
#include "launcher/src/shell/page_reply.hpp"

#include <webkit2/webkit2.h>

#include "core/json/json.hpp"

namespace kavro::shell {

namespace {

struct PendingSend {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string envelope;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<PendingSend> send(static_cast<PendingSend*>(data));
  JSCValue* value = jsc_value_new_from_json(send->context, send->envelope.c_str());
  if (value) {
    webkit_script_message_reply_return_value(send->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(send->reply, "the answer is not valid JSON");
  }
  webkit_script_message_reply_unref(send->reply);
  g_object_unref(send->context);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::string json_string(std::string_view text) { return json::write_compact(json::Value(std::string(text))); }

PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
  if (!answered_) error_text("the call was dropped without an answer");
}

// The text is pasted in as it is, so it must already be JSON: 3 gives {"ok":true,"result":3}, and
// a plain text has to pass through json_string first.
void PageReply::ok(std::string result_json) { send("{\"ok\":true,\"result\":" + result_json + "}"); }

void PageReply::error(std::string value_json) { send("{\"ok\":false,\"error\":" + value_json + "}"); }

void PageReply::error_text(std::string_view text) { error(json_string(text)); }

void PageReply::send(std::string envelope) {
  if (answered_) return;
  answered_ = true;
  // WebKit objects belong to the main thread: hand over there (at once when already on it).
  g_main_context_invoke(nullptr, deliver, new PendingSend{reply_, context_, std::move(envelope)});
  // Cleared without an unref, because the PendingSend now owns both references and deliver()
  // releases them.
  reply_ = nullptr;
  context_ = nullptr;
}

}  // namespace kavro::shell
