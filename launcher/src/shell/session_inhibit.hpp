// Holding off a session logout while the page holds unsaved input, as GTK applications do: the desktop's session
// manager (org.gnome.SessionManager on the session bus) is asked to inhibit the logout, so the session asks the
// player before it ends, and the inhibition is lifted once nothing is unsaved. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kavro::shell {

// Whether a session bus is there, without starting one: GLib would otherwise launch a bus of its own for the
// display.
bool session_bus_present();

class LogoutInhibitor {
 public:
  // `app_id` and `reason` are what the session shows the player about the program.
  LogoutInhibitor(std::string app_id, std::string reason);
  ~LogoutInhibitor();
  LogoutInhibitor(const LogoutInhibitor&) = delete;
  LogoutInhibitor& operator=(const LogoutInhibitor&) = delete;

  // Holds off the logout while `hold`, for the window with X id `toplevel` (0 when it has none). The calls go out
  // in order and without waiting; a session bus or session manager that is missing or refuses leaves the logout as
  // it is, and a later change tries again. The inhibition also ends with the program.
  void set(bool hold, std::uint32_t toplevel);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kavro::shell
