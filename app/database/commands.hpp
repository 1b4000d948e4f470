// The database's commands for the pages: where the library lives, whether it exists yet, the
// first-run import of a legacy database or creation of a fresh one, and the meetings' durations.
#pragma once

#include "records/json.hpp"

#include <optional>
#include <string>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::database {

class ConnectionPool;

inline constexpr std::string_view database_initialized_event = "database-initialized";

void register_database_commands(CommandTable& table);

// The recommended built-in summary model for this computer's memory.
std::string recommend_builtin_model();

// The summary model that a release-candidate build is told to propose through
// TOVRINAX_SUMMARY_MODEL (`value`), trimmed; none in other builds or when blank.
std::optional<std::string> summary_model_override(const char* value, bool release_candidate);

// {meeting id: seconds}: the later of the last transcript segment's end and the recording's
// length in the meeting folder's "metadata.json"; meetings with neither are absent.
Json meeting_durations(ConnectionPool& pool);

}  // namespace tovrinax::database
