// How far the work on each meeting has come, for the marks in the pages' meeting lists.
#pragma once

#include "records/json.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::machine_profile {

// "done", "noTranscript", "noSummary", "summarizing" or "summaryFailed".
std::string_view classify_work_state(std::int64_t transcript_count, const std::optional<std::string>& summary_status);

// The JSON text of {meeting id: work state} for every meeting, those in the trash too. Blocking.
std::expected<std::string, std::string> meeting_work_states(InterfaceLanguage language, database::ConnectionPool& pool);

}  // namespace tovrinax::machine_profile
