#include "platform/desktop/desktop_notifications.hpp"

#include "platform/shared_library.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace tovrinax::platform {
namespace {

constexpr int call_timeout_ms = 5000;

// GIO is mapped at the first notification rather than linked: with GLib and the libraries below
// them it was about a tenth of the libraries every start mapped before its first answer.
struct GioFunctions {
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&g_dbus_connection_set_exit_on_close) connection_set_exit_on_close;
  decltype(&g_dbus_connection_call_sync) connection_call_sync;
  decltype(&g_dbus_error_strip_remote_error) error_strip_remote_error;
  decltype(&g_variant_builder_init) variant_builder_init;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_unref) variant_unref;
  decltype(&g_variant_get_child_value) variant_get_child_value;
  decltype(&g_variant_n_children) variant_n_children;
  decltype(&g_variant_get_string) variant_get_string;
  decltype(&g_error_free) error_free;
  decltype(&g_object_unref) object_unref;
};

std::expected<GioFunctions, std::string> load_gio() {
  auto handle = open_shared_library("libgio-2.0.so.0");
  if (!handle) return std::unexpected(fmt::format("libgio-2.0.so.0 could not be loaded: {}", handle.error()));
  GioFunctions f{};
  std::string error;
#define TOVRINAX_RESOLVE(member, name) resolve_function(*handle, "libgio", #name, f.member, error)
  TOVRINAX_RESOLVE(bus_get_sync, g_bus_get_sync);
  TOVRINAX_RESOLVE(connection_set_exit_on_close, g_dbus_connection_set_exit_on_close);
  TOVRINAX_RESOLVE(connection_call_sync, g_dbus_connection_call_sync);
  TOVRINAX_RESOLVE(error_strip_remote_error, g_dbus_error_strip_remote_error);
  TOVRINAX_RESOLVE(variant_builder_init, g_variant_builder_init);
  TOVRINAX_RESOLVE(variant_new, g_variant_new);
  TOVRINAX_RESOLVE(variant_unref, g_variant_unref);
  TOVRINAX_RESOLVE(variant_get_child_value, g_variant_get_child_value);
  TOVRINAX_RESOLVE(variant_n_children, g_variant_n_children);
  TOVRINAX_RESOLVE(variant_get_string, g_variant_get_string);
  TOVRINAX_RESOLVE(error_free, g_error_free);
  TOVRINAX_RESOLVE(object_unref, g_object_unref);
#undef TOVRINAX_RESOLVE
  if (!error.empty()) return std::unexpected(error);
  return f;
}

const std::expected<GioFunctions, std::string>& gio() {
  static const std::expected<GioFunctions, std::string> loaded = load_gio();
  return loaded;
}

// A type string taken as it is, as G_VARIANT_TYPE does once its check is left out.
const GVariantType* variant_type(const char* text) { return reinterpret_cast<const GVariantType*>(text); }

std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

// Whether the service reads a body as its markup ("body-markup": GNOME Shell, Plasma, dunst). A
// service that does not answer is taken to read plain text.
bool reads_body_markup(const GioFunctions& g, GDBusConnection* bus) {
  GVariant* reply = g.connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "GetCapabilities", nullptr, variant_type("(as)"),
                                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
  if (!reply) return false;
  bool markup = false;
  GVariant* list = g.variant_get_child_value(reply, 0);
  for (gsize i = 0, n = g.variant_n_children(list); i < n && !markup; ++i) {
    GVariant* entry = g.variant_get_child_value(list, i);
    markup = std::string_view(g.variant_get_string(entry, nullptr)) == "body-markup";
    g.variant_unref(entry);
  }
  g.variant_unref(list);
  g.variant_unref(reply);
  return markup;
}

// The body as text of that markup, so a name with "&" or "<" is shown as it is written.
std::string escaped_for_markup(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

std::expected<void, std::string> show_desktop_notification(const std::string& title, const std::string& body) {
  if (!gio()) return std::unexpected(gio().error());
  const GioFunctions& g = *gio();
  auto error_free = [&g](GError* error) { g.error_free(error); };
  auto object_unref = [&g](GDBusConnection* object) { g.object_unref(object); };
  auto variant_unref = [&g](GVariant* value) { g.variant_unref(value); };
  GError* raw_error = nullptr;
  // GIO's shared session connection; by default its loss would end the process, which a
  // notification must never do.
  std::unique_ptr<GDBusConnection, decltype(object_unref)> bus(g.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error),
                                                               object_unref);
  std::unique_ptr<GError, decltype(error_free)> error(raw_error, error_free);
  if (!bus) return std::unexpected("no session bus: " + error_text(error.get()));
  g.connection_set_exit_on_close(bus.get(), FALSE);

  const std::string shown = reads_body_markup(g, bus.get()) ? escaped_for_markup(body) : body;
  GVariantBuilder actions;
  g.variant_builder_init(&actions, variant_type("as"));
  GVariantBuilder hints;
  g.variant_builder_init(&hints, variant_type("a{sv}"));
  GVariant* arguments = g.variant_new("(susssasa{sv}i)", "Mirola", 0U, "", title.c_str(), shown.c_str(), &actions,
                                      &hints, -1);
  raw_error = nullptr;
  std::unique_ptr<GVariant, decltype(variant_unref)> reply(
      g.connection_call_sync(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.Notifications", "Notify", arguments, variant_type("(u)"),
                             G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &raw_error),
      variant_unref);
  error.reset(raw_error);
  if (!reply) {
    if (error) g.error_strip_remote_error(error.get());
    return std::unexpected(error_text(error.get()));
  }
  return {};
}

}  // namespace tovrinax::platform
