// System notifications through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus, reached with GIO's D-Bus client; no GTK). The service shows the notification
// with its own icon, sound and duration.
#pragma once

#include <expected>
#include <string>

namespace tovrinax::platform {

// Shows one notification under the application name "Mirola"; the error is a readable cause (no
// session bus, no notification service, the service's refusal).
std::expected<void, std::string> show_desktop_notification(const std::string& title, const std::string& body);

}  // namespace tovrinax::platform
