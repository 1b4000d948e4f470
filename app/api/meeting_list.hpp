// The rows of the meeting list: the few fields a list row shows, with the sharing state the
// sharing sync is working on folded in.
#pragma once

#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/meeting_repository.hpp"
#include "database/sqlite/pool.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tovrinax::api {

// Appends the row's {id, title, created_at, share_level, share_pending, share_issue,
// share_synced_at} as JSON text.
void append_meeting_list_row(std::string& out, const database::MeetingListRow& row);
// The same with the creation time given as the text `append_time_stamp` writes for it.
void append_meeting_list_row(std::string& out, const database::MeetingListRow& row, std::string_view written_created_at);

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

// Writes the whole list as `rows`' elements: while every creation time is in the stored form, the
// rows are read in the order they were saved on the blocking pool while the rows read so far are
// written here, then sent in list order; otherwise through `read_meeting_list`. Stops when the
// receiver has gone. Throws DatabaseError, before the first row is sent when a row cannot be
// read. Gives the number of rows read.
std::size_t write_meeting_list(const std::shared_ptr<database::ConnectionPool>& pool, Runtime& runtime,
                               AnswerRows& rows);

}  // namespace tovrinax::api
