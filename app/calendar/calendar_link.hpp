// The link between a newly saved meeting and the calendar event it belongs to.
#pragma once

#include <memory>
#include <string>

namespace tovrinax {
namespace database {
class ConnectionPool;
}

// Starts, as a task of its own, the search for the calendar event of a new meeting and returns at
// once; its failures stay inside the task.
void spawn_calendar_link_for_meeting(std::shared_ptr<database::ConnectionPool> pool, std::string meeting_id);

}  // namespace tovrinax
