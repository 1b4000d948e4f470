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

std::expected<std::string, std::string> meeting_work_states(InterfaceLanguage language, database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    // Only whether a meeting has a segment decides its state, so one segment is looked up a
    // meeting: counting them all read every segment of the library, every time the list asked.
    auto rows = connection->query(
        "SELECT m.id, EXISTS (SELECT 1 FROM transcripts t WHERE t.meeting_id = m.id), "
        "(SELECT sp.status FROM summary_processes sp WHERE sp.meeting_id = m.id) FROM meetings m");
    // Written as text: the ids are the table's key, so no two are the same, while a JSON value
    // kept in insertion order looks every key up among those before it, which took seconds for
    // a library of 100,000 meetings.
    std::string states = "{";
    while (rows.step()) {
      if (states.size() > 1) states += ',';
      append_json_string(states, rows.text_view(0));
      states += ':';
      append_json_string(states, classify_work_state(rows.get<std::int64_t>(1), rows.get<std::optional<std::string>>(2)));
    }
    states += '}';
    return states;
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "meeting.stateUnreadable", {{"error", error.what()}}));
  }
}

}  // namespace tovrinax::machine_profile
