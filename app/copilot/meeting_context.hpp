// What a new recording's session learns about its meeting right after the start: the glossary in
// force and the names of the people invited to the calendar event that is going on.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::copilot {

// The invitees of the timed calendar events within ten minutes of `now` (all-day events left out),
// event by event in start order; nothing when the calendar cannot be read.
std::vector<std::string> calendar_participant_names(database::ConnectionPool& pool,
                                                    std::chrono::sys_time<std::chrono::nanoseconds> now);

// Installs the keyword glossary (unless another one came first) and the invitees as the names
// recognition listens for. Nothing before the database is open.
void start_copilot_meeting_context(App& app);

}  // namespace tovrinax::copilot
