// The rows of the meeting list: the few fields a list row shows, with the sharing state the
// sharing sync is working on folded in.
#pragma once

#include "database/meeting_repository.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace tovrinax::api {

// Appends the row's {id, title, created_at, share_level, share_pending, share_issue,
// share_synced_at} as JSON text.
void append_meeting_list_row(std::string& out, const database::MeetingListRow& row);

// The JSON text of every row of the list, one after another, and where each row lies in it, in
// list order: newest first by the creation instant, equal instants in the order of their stored text.
struct MeetingListText {
  std::string text;
  struct Span {
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  std::vector<Span> rows;
};
MeetingListText read_meeting_list(database::Connection& connection);

}  // namespace tovrinax::api
