// The usage commands: a meeting's stored usage report, the running session stored as the
// meeting's "live" rows, the last five minutes of work with each graphics card's memory, and the
// reports of the meetings that most recently got usage rows.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/usage_report.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::usage {

std::expected<UsageReport, std::string> build_usage_report(database::ConnectionPool& pool, std::string_view meeting_id);

void register_usage_commands(CommandTable& table);

}  // namespace tovrinax::usage
