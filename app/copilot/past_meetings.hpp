// What the live assistant looks up beyond the running meeting, always within the session's
// project: passages of the project's other meetings found by the meeting search, and the items of
// the project's rolling summary that are still open. Both only read, and both end in an empty list
// when anything is missing or fails, so a live task then simply runs without them.
#pragma once

#include "copilot/records.hpp"
#include "meeting_search/ranked_query.hpp"
#include "projects/project_records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::copilot {

// Without the current meeting's hits and hits of no score; of the rest, those within 30 % of the
// best score, at most `limit`, in the search's order.
std::vector<meeting_search::SearchHit> filter_past_meeting_hits(std::vector<meeting_search::SearchHit> hits,
                                                                const std::optional<std::string>& current_meeting,
                                                                std::size_t limit);
// The hit's meeting and place, with its chunk text trimmed and cut to 500 characters.
SourceRef hit_to_source_ref(const meeting_search::SearchHit& hit);
// A project summary item as an excerpt titled after the project: "決定：…", "待辦：…" and so on.
SourceRef project_item_excerpt(const projects::Item& item, std::string_view project_name);

// The best passages about `query` in the project's other meetings, best first, at most `limit`.
// Nothing without a project or a database; failures are logged.
struct PastMeetingSearch {
  std::string_view query;
  std::optional<std::string> current_meeting;
  std::optional<std::string> project_id;
  std::size_t limit = 0;
};
std::vector<SourceRef> search_copilot_past_meetings(database::ConnectionPool* pool, const PastMeetingSearch& search);
// The items of the project's latest summary that are not resolved (the user's marks laid over), in
// their order, at most 15.
std::vector<SourceRef> project_summary_excerpts(database::ConnectionPool* pool, const std::string& project_id);

}  // namespace tovrinax::copilot
