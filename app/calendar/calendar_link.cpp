#include "calendar/calendar_link.hpp"

#include "database/pool.hpp"

namespace tovrinax {

void spawn_calendar_link_for_meeting(std::shared_ptr<database::ConnectionPool> pool, std::string meeting_id) {
  // No calendar subscription is read in this build yet, so no event can match a new meeting and
  // there is nothing to start.
  (void)pool;
  (void)meeting_id;
}

}  // namespace tovrinax
