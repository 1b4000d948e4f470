// The rows of the meeting list: the few fields a list row shows, with the sharing state the
// sharing sync is working on folded in.
#pragma once

#include "database/rows.hpp"
#include "records/json.hpp"

#include <vector>

namespace tovrinax::api {

// One {id, title, created_at, share_level, share_pending, share_issue, share_synced_at} per row,
// same order.
Json build_meeting_list(const std::vector<database::MeetingRow>& rows);

}  // namespace tovrinax::api
