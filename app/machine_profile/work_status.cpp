#include "machine_profile/work_status.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::machine_profile {

std::string_view classify_work_state(std::int64_t transcript_count, const std::optional<std::string>& summary_status) {
  if (summary_status) {
    auto status = ascii_lowercase(trim_whitespace(*summary_status));
    if (status == "completed") return "done";
    if (status == "pending" || status == "started" || status == "processing" || status == "summarizing" ||
        status == "regenerating")
      return "summarizing";
    if (status == "error" || status == "failed") return "summaryFailed";
  }
  return transcript_count == 0 ? "noTranscript" : "noSummary";
}

std::expected<Json, std::string> meeting_work_states(InterfaceLanguage language, database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT m.id, (SELECT COUNT(*) FROM transcripts t WHERE t.meeting_id = m.id), "
        "(SELECT sp.status FROM summary_processes sp WHERE sp.meeting_id = m.id) FROM meetings m");
    Json states = Json::object();
    while (rows.step())
      states[rows.get<std::string>(0)] =
          classify_work_state(rows.get<std::int64_t>(1), rows.get<std::optional<std::string>>(2));
    return states;
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "meeting.stateUnreadable", {{"error", error.what()}}));
  }
}

}  // namespace tovrinax::machine_profile
