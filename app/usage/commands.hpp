// The usage commands: a meeting's stored usage report, the running session stored as the
// meeting's "live" rows, the last five minutes of work with each graphics card's memory, and the
// reports of the meetings that most recently got usage rows.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/usage_report.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::usage {

std::expected<UsageReport, std::string> build_usage_report(database::ConnectionPool& pool, std::string_view meeting_id);

// Adds one of the meeting's usage rows of the model work after a recording (device "llm"); a
// failure is logged, never thrown: the figures are estimates that no work waits for.
void add_meeting_usage_row(database::ConnectionPool& pool, const std::string& meeting_id, const UsageTaskRow& row);

// Runs `work` and books every model call it made on this thread as the meeting's row of `task`
// (none when it made no call), also when `work` throws.
void book_model_calls(database::ConnectionPool& pool, const std::string& meeting_id, std::string_view task,
                      const std::function<void()>& work);

void register_usage_commands(CommandTable& table);

}  // namespace tovrinax::usage
