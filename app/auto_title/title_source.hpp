// Where a meeting's title came from, kept in `meetings.title_source` so that automatic titles
// never overwrite one the user typed.
#pragma once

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

// Tells every window the meeting's new title: "meeting-title-updated" {meetingId, title}, sent by
// every road that renames a meeting once the new title is stored. A failed send is ignored.
void emit_meeting_title_updated(App& app, const std::string& meeting_id, const std::string& title);

}  // namespace tovrinax
