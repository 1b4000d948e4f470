// The link between a newly saved meeting and the calendar event it belongs to, and the filing of
// that meeting into a project by its event.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

// How a new meeting came to be. The occurrence the user picks on the calendar page before an
// import is for the next imported meeting: a recording saved meanwhile is linked by its time and
// leaves the choice to the import.
enum class NewMeetingOrigin { recorded, imported };

// Starts, as a task of the App's runtime, the search for the calendar event of a new meeting and
// returns at once; its failures stay inside the task (logged). The task waits 2 s, links the meeting
// to the occurrence the user picked on the calendar page (an import) or to the one its time clearly
// matches, takes the event's title for a meeting with a generated title, and files the meeting by
// the event's series or title rules, else hands it to classification.
void spawn_calendar_link_for_meeting(App& app, std::shared_ptr<database::ConnectionPool> pool, std::string meeting_id,
                                     NewMeetingOrigin origin);

namespace calendar {

// What filing a new meeting needs from features above the calendar, placed in the App's state by
// them. Without `title_source` the event's title is not taken; without `file_meeting` the meeting
// goes into the project its event names and nothing else files it.
struct NewMeetingServices {
  // "default", "calendar", "auto" or "manual"; an error text when the meeting cannot be read.
  std::function<std::optional<std::string>(database::ConnectionPool&, std::string_view meeting_id)> title_source;
  // Files the meeting into the project (none: classification decides) in a task of its own.
  std::function<void(App&, std::string meeting_id, std::optional<std::string> project_id)> file_meeting;
};

// The link task's body, run at once (tests call it without the 2 s wait).
void link_new_meeting(App& app, database::ConnectionPool& pool, const std::string& meeting_id, NewMeetingOrigin origin);

}  // namespace calendar
}  // namespace tovrinax
