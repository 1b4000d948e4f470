#include "api/meeting_list.hpp"

#include "cloud/sharing.hpp"
#include "records/json.hpp"

#include <algorithm>

namespace tovrinax::api {
namespace {

void append_optional_string(std::string& out, const std::optional<std::string_view>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace

void append_meeting_list_row(std::string& out, const database::MeetingListRow& row) {
  bool uploading = is_meeting_upload_running(row.id);
  // The issue an interrupted upload left is stale while a new upload of the meeting runs.
  bool stale_issue = uploading && row.share_issue == "upload_unknown";
  bool pending = uploading || (row.share_level == 1 ? row.server_meeting_id.has_value() : !row.synced_at.has_value());
  out += R"({"id":)";
  append_json_string(out, row.id);
  out += R"(,"title":)";
  append_json_string(out, row.title);
  out += R"(,"created_at":")";
  database::append_time_stamp(out, row.created_at);
  out += R"(","share_level":)";
  out += std::to_string(row.share_level);
  out += pending ? R"(,"share_pending":true,"share_issue":)" : R"(,"share_pending":false,"share_issue":)";
  append_optional_string(out, stale_issue ? std::nullopt : row.share_issue);
  out += R"(,"share_synced_at":)";
  append_optional_string(out, row.synced_at);
  out += '}';
}

MeetingListText read_meeting_list(database::Connection& connection) {
  // Rows are written as they are read; only their places and instants are kept, to put them in
  // order by instant when older time-stamp forms left the stored text order wrong.
  MeetingListText list;
  std::vector<database::UtcTime> created;
  bool in_order = true;
  // Sized once from the count: growing the text row by row copies it again and again into fresh
  // memory, which cost more than reading the rows.
  {
    auto counted = connection.query("SELECT count(*) FROM meetings WHERE deleted_at IS NULL");
    counted.step();
    auto expected = static_cast<std::size_t>(std::max<std::int64_t>(counted.get<std::int64_t>(0), 0));
    list.text.reserve(expected * 256);
    list.rows.reserve(expected);
    created.reserve(expected);
  }
  database::for_each_meeting_list_row(connection, [&](const database::MeetingListRow& row) {
    auto begin = list.text.size();
    append_meeting_list_row(list.text, row);
    list.rows.push_back({begin, list.text.size() - begin});
    if (!created.empty() && row.created_at > created.back()) in_order = false;
    created.push_back(row.created_at);
  });
  if (!in_order) {
    std::vector<std::size_t> order(list.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return created[a] > created[b]; });
    std::vector<MeetingListText::Span> sorted;
    sorted.reserve(order.size());
    for (auto i : order) sorted.push_back(list.rows[i]);
    list.rows = std::move(sorted);
  }
  return list;
}

}  // namespace tovrinax::api
