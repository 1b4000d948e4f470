// The rows of the meeting list: the few fields a list row shows, with the sharing state the
// sharing sync is working on folded in.
#pragma once

#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/meeting_repository.hpp"
#include "database/sqlite/pool.hpp"
#include "records/record.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class MeetingUploads;
}

namespace tovrinax::api {

// A row of the meeting list as the pages read it; absent texts are written as null.
struct MeetingListItem {
  std::string id;
  std::string title;
  std::string created_at;
  std::int64_t share_level = 0;
  bool share_pending = false;
  std::optional<std::string> share_issue;
  std::optional<std::string> share_synced_at;
};

constexpr auto record_layout(std::type_identity<MeetingListItem>) {
  using M = MeetingListItem;
  return record<M>("MeetingListItem", field<&M::id>("id"), field<&M::title>("title"),
                   field<&M::created_at>("created_at"), field<&M::share_level>("share_level"),
                   field<&M::share_pending>("share_pending"), field<&M::share_issue>("share_issue"),
                   field<&M::share_synced_at>("share_synced_at"));
}

// Appends the row as the JSON text of its MeetingListItem, straight from the query's row; a meeting
// `uploads` holds is pending.
void append_meeting_list_row(std::string& out, const MeetingUploads& uploads, const database::MeetingListRow& row);
// The same with the creation time given as the text `append_time_stamp` writes for it.
void append_meeting_list_row(std::string& out, const MeetingUploads& uploads, const database::MeetingListRow& row,
                             std::string_view written_created_at);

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
MeetingListText read_meeting_list(database::Connection& connection, const MeetingUploads& uploads);

// Writes the whole list as `rows`' elements: while every creation time is in the stored form, the
// rows are read in the order they were saved on the blocking pool while the rows read so far are
// written here, then sent in list order; otherwise through `read_meeting_list`. Stops when the
// receiver has gone. Throws DatabaseError, before the first row is sent when a row cannot be
// read. Gives the number of rows read.
std::size_t write_meeting_list(const std::shared_ptr<database::ConnectionPool>& pool, Runtime& runtime,
                               const MeetingUploads& uploads, AnswerRows& rows);

}  // namespace tovrinax::api
