// Where a meeting's title came from, kept in `meetings.title_source` so that automatic titles
// never overwrite one the user typed.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

enum class TitleSource { default_title, calendar, auto_title, manual };

// "default", "calendar", "auto", "manual".
std::string_view title_source_text(TitleSource source);

// A meeting that does not exist is no error; a database failure gives its text.
std::expected<void, std::string> set_title_source(database::ConnectionPool& pool, std::string_view meeting_id,
                                                  TitleSource source);

struct MeetingTitle {
  std::string meeting_id;
  std::string title;
};
constexpr auto record_layout(std::type_identity<MeetingTitle>) {
  return record<MeetingTitle>("MeetingTitle", field<&MeetingTitle::meeting_id>("meetingId"),
                              field<&MeetingTitle::title>("title"));
}
template <> struct EventPayload<"meeting-title-updated"> : Carries<MeetingTitle> {};

// Tells every window the meeting's new title: "meeting-title-updated", sent by every road that
// renames a meeting once the new title is stored.
void emit_meeting_title_updated(App& app, const std::string& meeting_id, const std::string& title);

}  // namespace tovrinax
