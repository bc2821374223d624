// One pending answer to a page call over the script-message channel. It may be answered from any thread; the
// answer is handed to WebKit on the GTK main thread. The page receives the envelope {"ok": …} of the bridge.
#pragma once

#include <memory>
#include <string>
#include <string_view>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace kavro::shell {

class PageReply {
 public:
  // Takes a reference on both; the reply is released once answered (or dropped unanswered).
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // The result, as JSON text.
  void ok(std::string result_json);
  // A rejection: an ErrorPayload object or a JSON string, as JSON text.
  void error(std::string value_json);
  // A rejection by the shell or the bridge itself: a plain text.
  void error_text(std::string_view text);

 private:
  void send(std::string envelope);

  WebKitScriptMessageReply* reply_ = nullptr;
  JSCContext* context_ = nullptr;
  bool answered_ = false;
};

// The JSON text of a string.
std::string json_string(std::string_view text);

}  // namespace kavro::shell
