// The notification records: the user's settings ("notifications.json"), one notification with its
// kind, priority and display time, and the status record of the pages. Keys are snake_case.
#pragma once

#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::notifications {

struct NotificationPreferences {
  bool show_recording_started = false;
  bool show_recording_stopped = false;
  bool show_recording_paused = true;
  bool show_recording_resumed = true;
  bool show_transcription_complete = true;
  bool show_meeting_reminders = true;
  bool show_system_errors = true;
  std::vector<std::uint64_t> meeting_reminder_minutes{15, 5};
  bool operator==(const NotificationPreferences&) const = default;
};

constexpr auto record_layout(std::type_identity<NotificationPreferences>) {
  using P = NotificationPreferences;
  return record<P>("NotificationPreferences", field<&P::show_recording_started>("show_recording_started"),
                   field<&P::show_recording_stopped>("show_recording_stopped"),
                   field<&P::show_recording_paused>("show_recording_paused"),
                   field<&P::show_recording_resumed>("show_recording_resumed"),
                   field<&P::show_transcription_complete>("show_transcription_complete"),
                   field<&P::show_meeting_reminders>("show_meeting_reminders"),
                   field<&P::show_system_errors>("show_system_errors"),
                   field<&P::meeting_reminder_minutes>("meeting_reminder_minutes"));
}

struct NotificationSettings {
  bool recording_notifications = true;
  bool time_based_reminders = true;
  bool meeting_reminders = true;
  bool respect_do_not_disturb = true;
  bool notification_sound = true;
  bool system_permission_granted = false;
  bool consent_given = false;
  bool manual_dnd_mode = false;
  NotificationPreferences notification_preferences;
  bool operator==(const NotificationSettings&) const = default;
};

constexpr auto record_layout(std::type_identity<NotificationSettings>) {
  using S = NotificationSettings;
  return record<S>("NotificationSettings", field<&S::recording_notifications>("recording_notifications"),
                   field<&S::time_based_reminders>("time_based_reminders"),
                   field<&S::meeting_reminders>("meeting_reminders"),
                   field<&S::respect_do_not_disturb>("respect_do_not_disturb"),
                   field<&S::notification_sound>("notification_sound"),
                   field<&S::system_permission_granted>("system_permission_granted"),
                   field<&S::consent_given>("consent_given"), field<&S::manual_dnd_mode>("manual_dnd_mode"),
                   field<&S::notification_preferences>("notification_preferences"));
}

inline NotificationSettings default_notification_settings() { return {}; }

// The kinds of notification; meeting reminders carry a number and system errors a text, both
// carried along and never read.
enum class NotificationKind {
  recording_started,
  recording_stopped,
  recording_paused,
  recording_resumed,
  transcription_complete,
  meeting_reminder,
  system_error,
  test
};

struct NotificationType {
  NotificationKind kind = NotificationKind::test;
  std::uint64_t reminder = 0;
  std::string error;
  bool operator==(const NotificationType&) const = default;
};

// "recording_started" ... "test": the name log lines give the kind.
std::string_view log_name(NotificationKind kind);

enum class NotificationPriority { low, normal, high, critical };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<NotificationPriority>) {
  return {"Low", "Normal", "High", "Critical"};
}

enum class TimeoutKind { never, seconds, system_default };
struct NotificationTimeout {
  TimeoutKind kind = TimeoutKind::system_default;
  std::uint64_t seconds = 0;
  bool operator==(const NotificationTimeout&) const = default;
};

enum class NotificationActionType { button, reply };
constexpr std::array<std::string_view, 2> variant_names(std::type_identity<NotificationActionType>) {
  return {"Button", "Reply"};
}

struct NotificationAction {
  std::string id;
  std::string title;
  NotificationActionType action_type = NotificationActionType::button;
};

constexpr auto record_layout(std::type_identity<NotificationAction>) {
  using A = NotificationAction;
  return record<A>("NotificationAction", field<&A::id>("id"), field<&A::title>("title"),
                   field<&A::action_type>("action_type"));
}

struct Notification {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  NotificationType notification_type;
  NotificationPriority priority = NotificationPriority::normal;
  NotificationTimeout timeout;
  std::optional<std::string> icon;
  bool sound = true;
  std::vector<NotificationAction> actions;
};

constexpr auto record_layout(std::type_identity<Notification>) {
  using N = Notification;
  return record<N>("Notification", field<&N::id>("id"), field<&N::title>("title"), field<&N::body>("body"),
                   field<&N::notification_type>("notification_type"), field<&N::priority>("priority"),
                   field<&N::timeout>("timeout"), field<&N::icon>("icon"), field<&N::sound>("sound"),
                   field<&N::actions>("actions"));
}

// Normal priority, the system's display time, a sound, no id, icon or actions.
Notification new_notification(std::string title, std::string body, NotificationType type);

struct NotificationStats {
  bool consent_given = false;
  bool system_permission_granted = false;
  bool manual_dnd_active = false;
  bool system_dnd_active = false;
  bool recording_notifications_enabled = false;
  bool meeting_reminders_enabled = false;
};

constexpr auto record_layout(std::type_identity<NotificationStats>) {
  using S = NotificationStats;
  return record<S>("NotificationStats", field<&S::consent_given>("consent_given"),
                   field<&S::system_permission_granted>("system_permission_granted"),
                   field<&S::manual_dnd_active>("manual_dnd_active"),
                   field<&S::system_dnd_active>("system_dnd_active"),
                   field<&S::recording_notifications_enabled>("recording_notifications_enabled"),
                   field<&S::meeting_reminders_enabled>("meeting_reminders_enabled"));
}

}  // namespace tovrinax::notifications

namespace tovrinax {

// Kinds with a value are an object with the kind's name as the one key; kinds without one are the
// bare name (or that object with null).
template <>
struct JsonKind<notifications::NotificationType> {
  static notifications::NotificationType read(const Json& value);
  static Json write(const notifications::NotificationType& value);
};
template <>
struct JsonKind<notifications::NotificationTimeout> {
  static notifications::NotificationTimeout read(const Json& value);
  static Json write(const notifications::NotificationTimeout& value);
};
template <>
struct TypeShape<notifications::NotificationType> {
  static std::string write(TypeShapes&);
};
template <>
struct TypeShape<notifications::NotificationTimeout> {
  static std::string write(TypeShapes&);
};

}  // namespace tovrinax
