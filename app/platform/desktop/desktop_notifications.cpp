#include "platform/desktop/desktop_notifications.hpp"

#include <gio/gio.h>

#include <memory>

namespace tovrinax::platform {
namespace {

constexpr int call_timeout_ms = 5000;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};

std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

}  // namespace

std::expected<void, std::string> show_desktop_notification(const std::string& title, const std::string& body) {
  GError* raw_error = nullptr;
  // GIO's shared session connection; by default its loss would end the process, which a
  // notification must never do.
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  std::unique_ptr<GError, ErrorFree> error(raw_error);
  if (!bus) return std::unexpected("no session bus: " + error_text(error.get()));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Mirola", 0U, "", title.c_str(), body.c_str(), &actions,
                                      &hints, -1);
  raw_error = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify", arguments, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw_error));
  error.reset(raw_error);
  if (!reply) {
    if (error) g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

}  // namespace tovrinax::platform
