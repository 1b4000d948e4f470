// The database's commands for the pages: where the library lives, whether it exists yet, the
// first-run import of a legacy database or creation of a fresh one, and the meetings' durations.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"

#include <optional>
#include <string>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::database {

class Connection;
class ConnectionPool;

inline constexpr EventName database_initialized_event = "database-initialized";

void register_database_commands(CommandTable& table);

// {meeting id: seconds}: the later of the last transcript segment's end and the recording's
// length in the meeting folder's "metadata.json"; meetings with neither are absent.
Json meeting_durations(ConnectionPool& pool);

// Whether the library keeps its meetings' end times already (a library from before reads its
// segments once to build them; one without segments is marked as built at once), and that build,
// as the first `meeting_durations` would make it.
bool meeting_ends_stored(Connection& connection);
void prepare_meeting_durations(ConnectionPool& pool);

}  // namespace tovrinax::database
