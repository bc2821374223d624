/*
 * Keeps the session manager's logout inhibition in step with a wish that can change at any moment.
 * set() records the wish, and sync() compares it with the cookie held and sends Inhibit or
 * Uninhibit if they differ. Each reply updates the state and runs sync() again, which picks up
 * changes made while the call was out. The state is shared with the pending call, so it can
 * outlive the LogoutInhibitor.
 */
#include "launcher/src/shell/session_inhibit.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <optional>
#include <utility>

namespace kavro::shell {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr guint32 kInhibitLogout = 1;  // GTK_APPLICATION_INHIBIT_LOGOUT
constexpr gint kCallTimeoutMs = 5000;

}  // namespace

// A non-empty address variable is enough and is not tried out; otherwise the socket is looked for,
// such as /run/user/1000/bus for a runtime folder of /run/user/1000.
bool session_bus_present() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

struct LogoutInhibitor::State : std::enable_shared_from_this<LogoutInhibitor::State> {
  std::string app_id;
  std::string reason;
  bool wanted = false;
  std::uint32_t toplevel = 0;
  bool calling = false;  // one call at a time, so an Uninhibit never overtakes the Inhibit it undoes
  // Set exactly while the manager has granted an inhibition that has not been given back;
  // Uninhibit needs this number.
  std::optional<guint32> cookie;
  GDBusConnection* bus = nullptr;
  bool no_bus = false;

  ~State() {
    if (bus) g_object_unref(bus);
  }

  GDBusConnection* connection() {
    if (bus || no_bus) return bus;
    if (!session_bus_present()) {
      no_bus = true;
      return nullptr;
    }
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    no_bus = bus == nullptr;
    return bus;
  }

  // Brings the session manager to what is wanted, one call at a time.
  void sync() {
    if (calling) return;
    GDBusConnection* connection = this->connection();
    if (!connection) return;
    if (wanted && !cookie) {
      call(connection, "Inhibit", g_variant_new("(susu)", app_id.c_str(), toplevel, reason.c_str(), kInhibitLogout),
           G_VARIANT_TYPE("(u)"), [](State& self, GVariant* reply) {
             // A refusal leaves the logout as it is; the next change of the wish tries again.
             if (reply) {
               guint32 value = 0;
               g_variant_get(reply, "(u)", &value);
               self.cookie = value;
             } else {
               // The reply handler calls sync() right after this, which would send a refused
               // Inhibit again and again if the wish stayed.
               self.wanted = false;
             }
           });
    } else if (!wanted && cookie) {
      const guint32 value = *cookie;
      // Forgotten before the call goes out, so the sync() after the reply does not give the same
      // cookie back twice.
      cookie.reset();
      call(connection, "Uninhibit", g_variant_new("(u)", value), nullptr, [](State&, GVariant*) {});
    }
  }

  // Sends one call and blocks others until its reply. If set(true) is followed by set(false)
  // before the answer, the second sync() returns at once; a reply with cookie 7 is then stored,
  // and the closing sync() sends Uninhibit for 7.
  void call(GDBusConnection* connection, const char* method, GVariant* args, const GVariantType* reply_type,
            void (*done)(State&, GVariant*)) {
    struct Pending {
      std::shared_ptr<State> self;
      void (*done)(State&, GVariant*);
    };
    calling = true;
    g_dbus_connection_call(
        connection, kManager, kManagerPath, kManager, method, args, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        kCallTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // `pending` holds a share of the state until the lambda ends, so `self` stays valid
          // through the last sync().
          State& self = *pending->self;
          self.calling = false;
          pending->done(self, reply);
          if (reply) g_variant_unref(reply);
          self.sync();
        },
        new Pending{shared_from_this(), done});
  }
};

LogoutInhibitor::LogoutInhibitor(std::string app_id, std::string reason) : state_(std::make_shared<State>()) {
  state_->app_id = std::move(app_id);
  state_->reason = std::move(reason);
}

LogoutInhibitor::~LogoutInhibitor() {
  // A call on its way keeps the state until it answers; what is held ends with the connection.
  state_->wanted = false;
}

// A repeated wish sends nothing. A new `toplevel` while a cookie is held is only recorded, and
// goes out with the next Inhibit.
void LogoutInhibitor::set(bool hold, std::uint32_t toplevel) {
  state_->wanted = hold;
  state_->toplevel = toplevel;
  state_->sync();
}

}  // namespace kavro::shell
