/*
 * Converts the notification type and the timeout between their enums and JSON, and writes the
 * matching type text for each. The numeric value of an enum is the index into the name tables, in
 * both directions, so tables and enums must keep the same order. Reading goes through read_tagged,
 * which checks the form and returns an index with the carried value, if there is one. Writing
 * gives the same two forms back: a bare name, or an object with the name as its single key.
 */
#include "notifications/records.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <span>

namespace tovrinax::notifications {
namespace {

// The spellings used in JSON. The place in the list is the enum value: the reminder kind has to be
// 5 because "MeetingReminder" stands at index 5. Moving an entry would give stored names another
// meaning.
constexpr std::array<std::string_view, 8> type_names{"RecordingStarted", "RecordingStopped",      "RecordingPaused",
                                                     "RecordingResumed", "TranscriptionComplete", "MeetingReminder",
                                                     "SystemError",      "Test"};
// Names for log lines, in the same order as the list above; the two must grow together.
constexpr std::array<std::string_view, 8> type_log_names{"recording_started",      "recording_stopped",
                                                         "recording_paused",       "recording_resumed",
                                                         "transcription_complete", "meeting_reminder",
                                                         "system_error",           "test"};
constexpr std::array<std::string_view, 3> timeout_names{"Never", "Seconds", "Default"};

// The names in backquotes, with " or " before the last one and commas before the others. The
// timeouts give `Never`, `Seconds` or `Default`.
std::string expected_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// The pointer leads into the Json that was read and owns nothing, so it must be used while that
// Json still exists.
struct Tagged {
  std::size_t index;
  const Json* value;  // the carried value; null for a bare name
};

// A bare name, or an object with the name as its one key. `carries(i)` tells whether kind i has a
// value: its bare name is then refused, and for the others the object's value must be null.
template <class Carries>
Tagged read_tagged(const Json& json, std::span<const std::string_view> names, Carries carries) {
  // An unknown name throws, so an index that comes back is within the table and can be cast to the
  // enum.
  auto find = [&](const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    throw RecordError(fmt::format("unknown variant `{}`, expected one of {}", name, expected_list(names)));
  };
  if (json.is_string()) {
    auto index = find(json.get_ref<const std::string&>());
    // "MeetingReminder" as a bare string is refused because its minutes are missing; "Test" is
    // accepted and gives index 7.
    if (carries(index)) throw RecordError(fmt::format("invalid type: unit variant, expected newtype variant"));
    return {index, nullptr};
  }
  if (json.is_object() && json.size() == 1) {
    const auto& [name, value] = *json.items().begin();
    auto index = find(name);
    // {"Test": null} reads the same as "Test", while {"Test": 1} is refused.
    if (!carries(index) && !value.is_null())
      throw RecordError(fmt::format("invalid type: {}, expected unit", describe_json_value(value)));
    return {index, carries(index) ? &value : nullptr};
  }
  // Reached by numbers, arrays, booleans and null, and by objects with no key or more than one.
  fail_invalid_type(json, "enum");
}

}  // namespace

// The kind is used as an index without a check, so it must be one of the enumerators.
std::string_view log_name(NotificationKind kind) { return type_log_names[static_cast<std::size_t>(kind)]; }

// Sets three fields and leaves the rest at the defaults of Notification; callers change priority
// and timeout on the result.
Notification new_notification(std::string title, std::string body, NotificationType type) {
  Notification out;
  out.title = std::move(title);
  out.body = std::move(body);
  out.notification_type = std::move(type);
  return out;
}

}  // namespace tovrinax::notifications

namespace tovrinax {

using notifications::NotificationKind;

// {"MeetingReminder": 15} becomes the reminder kind with reminder 15. The field of a kind that was
// not read keeps its default.
notifications::NotificationType JsonKind<notifications::NotificationType>::read(const Json& value) {
  auto carries = [](std::size_t i) {
    auto kind = static_cast<NotificationKind>(i);
    return kind == NotificationKind::meeting_reminder || kind == NotificationKind::system_error;
  };
  auto tagged = notifications::read_tagged(value, notifications::type_names, carries);
  notifications::NotificationType out{.kind = static_cast<NotificationKind>(tagged.index)};
  // The pointer is set exactly for the kinds that `carries` names. These two lines must cover the
  // same kinds, or a null pointer would be read.
  if (out.kind == NotificationKind::meeting_reminder) out.reminder = read_value<std::uint64_t>(*tagged.value);
  if (out.kind == NotificationKind::system_error) out.error = read_value<std::string>(*tagged.value);
  return out;
}

// The inner pair of a string and a value makes the Json an object with one key, so a reminder of
// 15 is written as {"MeetingReminder": 15}, the form that read accepts.
Json JsonKind<notifications::NotificationType>::write(const notifications::NotificationType& value) {
  auto name = std::string(notifications::type_names[static_cast<std::size_t>(value.kind)]);
  if (value.kind == NotificationKind::meeting_reminder) return Json{{name, value.reminder}};
  if (value.kind == NotificationKind::system_error) return Json{{name, value.error}};
  return name;
}

// {"Seconds": 5} gives five seconds; "Never" and "Default" are bare names and leave `seconds` at
// its default.
notifications::NotificationTimeout JsonKind<notifications::NotificationTimeout>::read(const Json& value) {
  using notifications::TimeoutKind;
  auto tagged = notifications::read_tagged(value, notifications::timeout_names,
                                           [](std::size_t i) { return static_cast<TimeoutKind>(i) == TimeoutKind::seconds; });
  notifications::NotificationTimeout out{.kind = static_cast<TimeoutKind>(tagged.index)};
  if (out.kind == TimeoutKind::seconds) out.seconds = read_value<std::uint64_t>(*tagged.value);
  return out;
}

Json JsonKind<notifications::NotificationTimeout>::write(const notifications::NotificationTimeout& value) {
  auto name = std::string(notifications::timeout_names[static_cast<std::size_t>(value.kind)]);
  if (value.kind == notifications::TimeoutKind::seconds) return Json{{name, value.seconds}};
  return name;
}

// Builds a union with one member per kind, in table order: a quoted name for a bare kind, a
// one-key object for a kind with a value. It has to follow the forms that write produces.
std::string TypeShape<notifications::NotificationType>::write(TypeShapes&) {
  std::string out;
  for (std::size_t i = 0; i < notifications::type_names.size(); ++i) {
    auto kind = static_cast<NotificationKind>(i);
    auto name = notifications::type_names[i];
    if (!out.empty()) out += " | ";
    // Doubled braces are how fmt prints a single one, so this gives { MeetingReminder: number }.
    if (kind == NotificationKind::meeting_reminder) out += fmt::format("{{ {}: number }}", name);
    else if (kind == NotificationKind::system_error) out += fmt::format("{{ {}: string }}", name);
    else out += fmt::format("'{}'", name);
  }
  return out;
}

// The result is 'Never' | { Seconds: number } | 'Default'.
std::string TypeShape<notifications::NotificationTimeout>::write(TypeShapes&) {
  std::string out;
  for (std::size_t i = 0; i < notifications::timeout_names.size(); ++i) {
    auto name = notifications::timeout_names[i];
    if (!out.empty()) out += " | ";
    if (static_cast<notifications::TimeoutKind>(i) == notifications::TimeoutKind::seconds) out += fmt::format("{{ {}: number }}", name);
    else out += fmt::format("'{}'", name);
  }
  return out;
}

}  // namespace tovrinax
