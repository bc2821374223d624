// The program's Microsoft sign-ins: by device code (the player types a code in any browser while a task polls),
// or in the sign-in window (authorization code with PKCE, or the device-code page inside the window when the
// application refuses the native-client redirect). One sign-in runs at a time; each ends in finish_sign_in, which
// records the application's approval and tells the page "auth" then "accounts".
#pragma once

#include <optional>
#include <string_view>

#include "core/account/accounts.hpp"
#include "core/account/microsoft.hpp"
#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

class App;

// The label by which the sign-in window is found.
inline constexpr std::string_view kSignInWindowLabel = "microsoft";

// Reports the end of a sign-in. Success writes the approval (approved), app_not_approved writes it refused. A
// declined sign-in whose token is cancelled is "cancelled" — unless a newer sign-in has begun since (whatever has
// become of that one meanwhile), in which case nothing is reported or kept. Otherwise the failure's text is kept for
// the bridge's "list", then "auth" ({status: signed_in|cancelled|error}) and "accounts" (null) are emitted, in this
// order.
void finish_sign_in(App& app, std::string_view client_id, const SignInToken& token, Result<Account> outcome);

// Closes the sign-in window when one is open (which cancels its sign-in). Never fails.
void close_sign_in_window(App& app);

// Opens the sign-in window and starts its task; answers the device code when the window shows the device-code page
// (the application refuses the redirect), none for the authorize page. Fails before anything changes on a blank
// client id (missing_client_id), a probe that cannot be sent (service_unavailable), a failed device-code request,
// or a first address that does not parse ("Bad sign-in address: {}"); after the running sign-in was cancelled, on
// a window the shell cannot build ("Could not open the sign-in window: {}").
Result<std::optional<DeviceCode>> open_sign_in_window(App& app);

// Starts a device-code sign-in: closes a sign-in window, asks for a code (a failure leaves a running sign-in
// alone), then replaces the running sign-in and polls in a background task. Answers the code at once.
Result<DeviceCode> start_device_sign_in(App& app);

// Takes the running sign-in's token out and cancels it, then closes the sign-in window. Sends nothing itself.
void cancel_sign_in(App& app);

// The probe of the configured application id and the stored approval for it, as the JSON text
// {azure_ok, azure_message, approval}.
// A blank id fails with missing_client_id; a probe that cannot reach the service fails with service_unavailable;
// any other refusal is azure_ok false with the error's message.
Result<std::string> check_sign_in(App& app);

}  // namespace kavro
