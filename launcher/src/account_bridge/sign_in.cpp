#include "launcher/src/account_bridge/sign_in.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/account/approval.hpp"
#include "core/account/sign_in_window.hpp"
#include "core/account/signin_http.hpp"
#include "core/account/token_chain.hpp"
#include "core/base/url.hpp"
#include "core/json/json_record.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "launcher/src/bridge/tasks.hpp"

namespace kavro {

namespace {

constexpr std::string_view kCancelledText = "Sign-in was cancelled.";

AppState& state_of(App& app) {
  auto state = app.state();
  if (!state) std::abort();  // commands and tasks only run once set-up has handed the state over
  return *state;
}

// From the navigation hook to the window's task: the result of each redirect. Closed when the window is gone.
class RedirectChannel {
 public:
  void send(Result<std::string> result) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      queue_.push_back(std::move(result));
    }
    changed_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The first message, or none when the channel closed empty or the token was cancelled first.
  std::optional<Result<std::string>> receive(const CancelToken& token) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) return std::move(queue_.front());
      if (closed_ || token.cancelled()) return std::nullopt;
      // The window's end closes the channel; the bounded wait covers a cancel that comes without it.
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<std::string>> queue_;
  bool closed_ = false;
};

// The hook's end of the channel: when the window drops the hook, the channel closes.
struct RedirectSender {
  std::shared_ptr<RedirectChannel> channel;
  ~RedirectSender() { channel->close(); }
};

struct WindowSignIn {
  std::string client_id;  // as stored
  Pkce pkce;
  std::optional<DeviceCode> device;
  SignInToken token;
  std::shared_ptr<RedirectChannel> channel;
};

CoreError declined() { return sign_in_failure(SignInError::of(SignInCode::declined)); }

bool is_sign_in(const CoreError& error, SignInCode code) {
  return error.kind == ErrorKind::auth && error.sign_in.code == code;
}

// Navigations the sign-in window may make: https pages (plain http only to a loopback host), and blank frames.
bool allowed_page(const std::string& address) {
  if (address == "about:blank" || address == "about:srcdoc") return true;
  return !url_refusal(address).has_value();
}

Result<Account> chain_and_save(App& app, const MsaClient& client, const MsaTokens& tokens) {
  AppState& state = state_of(app);
  const MinecraftSession session = TRY(xbox_minecraft_login(client, tokens));
  const SecretStore secrets = app_secrets(app);
  return save_signed_in_account(AccountContext{state.core, secrets}, session, true);
}

void window_sign_in_task(App& app, WindowSignIn sign_in) {
  AppState& state = state_of(app);
  auto outcome = [&]() -> Result<Account> {
    const MsaClient client = TRY(client_id_from_settings(state.core, sign_in.client_id));
    MsaTokens tokens;
    if (sign_in.device) {
      tokens = TRY(poll_device_code(client, *sign_in.device, sign_in.token.cancel));
    } else {
      auto message = sign_in.channel->receive(sign_in.token.cancel);
      if (!message) return fail(declined());
      const std::string code = TRY(std::move(*message));
      tokens = TRY(msa_token_request(
          client, authorization_code_form(client, sign_in.pkce, code, native_client_address(state.core.endpoints))));
    }
    close_sign_in_window(app);
    return chain_and_save(app, client, tokens);
  }();
  // Whether the player cancelled is settled now: closing the window below cancels the token too, and a refusal
  // on the Microsoft page must still be reported as the refusal it is.
  SignInToken settled{CancelToken(), sign_in.token.replaced};
  if (sign_in.token.cancelled()) settled.cancel.cancel();
  sign_in.channel.reset();
  close_sign_in_window(app);
  finish_sign_in(app, sign_in.client_id, settled, std::move(outcome));
}

void device_sign_in_task(App& app, const std::string& client_id, const DeviceCode& code, const SignInToken& token) {
  AppState& state = state_of(app);
  auto outcome = [&]() -> Result<Account> {
    const MsaClient client = TRY(client_id_from_settings(state.core, client_id));
    const MsaTokens tokens = TRY(poll_device_code(client, code, token.cancel));
    return chain_and_save(app, client, tokens);
  }();
  finish_sign_in(app, client_id, token, std::move(outcome));
}

}  // namespace

void finish_sign_in(App& app, std::string_view client_id, const SignInToken& token, Result<Account> outcome) {
  AppState& state = state_of(app);
  bool cancelled = false;
  if (outcome) {
    discard_result(write_approval(state.core.home, client_id, true, *state.core.clock), "asked again next time");
  } else if (is_sign_in(outcome.error(), SignInCode::app_not_approved)) {
    discard_result(write_approval(state.core.home, client_id, false, *state.core.clock), "asked again next time");
  } else if (is_sign_in(outcome.error(), SignInCode::declined)) {
    cancelled = token.cancelled();
  }
  // A newer sign-in has begun since this one: it replaced this one (asked of the token itself, since the player may
  // already have cancelled the newer one and emptied the state), or it began after the player cancelled this one.
  const bool superseded =
      cancelled && (token.was_replaced() || state.sign_in_cancel.with([&](const std::optional<SignInToken>& newest) {
        return newest && !newest->same_sign_in(token);
      }));
  if (superseded) return;

  std::string event;
  if (outcome) {
    event = R"({"status":"signed_in","account":)" + json::write_compact(*outcome) + "}";
  } else {
    state.sign_in_error.set(cancelled ? std::string(kCancelledText) : outcome.error().display());
    event = cancelled ? std::string(R"({"status":"cancelled"})")
                      : R"({"status":"error","error":)" + serialize_error_payload(outcome.error()).text + "}";
  }
  app.events().emit("auth", std::move(event));
  app.events().emit("accounts", "null");
}

void close_sign_in_window(App& app) {
  if (const auto& windows = app.desktop().sign_in_windows) windows->close(kSignInWindowLabel);
}

Result<std::optional<DeviceCode>> open_sign_in_window(App& app) {
  AppState& state = state_of(app);
  const std::string client_id = settings_snapshot(state).msa_client_id;
  const MsaClient client = TRY(client_id_from_settings(state.core, client_id));
  Pkce pkce = new_pkce();

  // The authorize page tells whether the application accepts the native-client redirect.
  HttpRequest probe;
  probe.url = authorize_url(client, pkce);
  const SignInAnswer page = TRY(send_sign_in_request(*state.core.http, std::move(probe)));
  std::optional<DeviceCode> device;
  std::string first_address;
  if (authorize_refuses_redirect(page.text)) {
    device = TRY(device_code_request(client));
    first_address = device->verification_uri;
  } else {
    first_address = authorize_url(client, pkce);
  }
  if (auto parsed = parse_url(first_address); !parsed)
    return fail(CoreError::invalid(fmt::format("Bad sign-in address: {}", parsed.error().display())));

  const SignInToken token = begin_sign_in(state);
  close_sign_in_window(app);
  auto channel = std::make_shared<RedirectChannel>();

  SignInWindowSpec spec;
  spec.label = std::string(kSignInWindowLabel);
  spec.title = "Sign in with Microsoft";
  spec.width = 480;
  spec.height = 660;
  spec.min_width = 400;
  spec.min_height = 520;
  spec.first_address = first_address;
  spec.on_navigation = [pkce, redirect = native_client_address(state.core.endpoints),
                        sender = std::make_shared<RedirectSender>(channel)](const std::string& address) {
    if (auto result = parse_sign_in_redirect(pkce, redirect, address)) {
      sender->channel->send(std::move(*result));
      return false;
    }
    return allowed_page(address);
  };
  if (device) {
    spec.on_page_loaded =
        [script = fill_code_script(device->user_code)](const std::string& address) -> std::optional<std::string> {
      if (!wants_code_filled(address)) return std::nullopt;
      return script;
    };
  }
  spec.on_destroyed = [token, channel] {
    token.cancel.cancel();
    channel->close();
  };

  const auto& windows = app.desktop().sign_in_windows;
  const std::optional<std::string> refused =
      windows ? windows->open(std::move(spec)) : std::optional<std::string>("there is no window to show it in");
  if (refused) return fail(CoreError::invalid(fmt::format("Could not open the sign-in window: {}", *refused)));

  app.runtime().spawn_blocking(
      [&app, sign_in = WindowSignIn{client_id, std::move(pkce), device, token, std::move(channel)}]() mutable {
        window_sign_in_task(app, std::move(sign_in));
      });
  return device;
}

Result<DeviceCode> start_device_sign_in(App& app) {
  close_sign_in_window(app);
  AppState& state = state_of(app);
  const std::string client_id = settings_snapshot(state).msa_client_id;
  const MsaClient client = TRY(client_id_from_settings(state.core, client_id));
  DeviceCode code = TRY(device_code_request(client));
  const SignInToken token = begin_sign_in(state);
  app.runtime().spawn_blocking([&app, client_id, code, token] { device_sign_in_task(app, client_id, code, token); });
  return code;
}

void cancel_sign_in(App& app) {
  AppState& state = state_of(app);
  auto token = state.sign_in_cancel.with([](std::optional<SignInToken>& slot) { return std::exchange(slot, {}); });
  if (token) token->cancel.cancel();
  close_sign_in_window(app);
}

Result<std::string> check_sign_in(App& app) {
  AppState& state = state_of(app);
  const std::string client_id = settings_snapshot(state).msa_client_id;
  const MsaClient client = TRY(client_id_from_settings(state.core, client_id));
  std::string azure = R"("azure_ok":true,"azure_message":null)";
  if (auto probe = device_code_request(client); !probe) {
    if (is_sign_in(probe.error(), SignInCode::service_unavailable)) return fail(std::move(probe.error()));
    // The one message of the accounts subsystem that the page gets unmasked: the identity platform's refusal.
    azure = R"("azure_ok":false,"azure_message":)" + json::write_compact(json::Value(probe.error().display()));
  }
  const auto approval = read_approval(state.core.home, client_id);
  return "{" + azure + R"(,"approval":)" + (approval ? json::write_compact(*approval) : std::string("null")) + "}";
}

}  // namespace kavro
