#include "api/meeting_list.hpp"

#include "cloud/sharing.hpp"
#include "records/record.hpp"

namespace tovrinax::api {

Json build_meeting_list(const std::vector<database::MeetingRow>& rows) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(rows.size());
  for (const auto& row : rows) {
    bool uploading = is_meeting_upload_running(row.id);
    auto issue = row.share_issue;
    // The issue an interrupted upload left is stale while a new upload of the meeting runs.
    if (uploading && issue == "upload_unknown") issue.reset();
    bool pending = uploading || (row.share_level == 1 ? row.server_meeting_id.has_value() : !row.synced_at.has_value());
    list.push_back(Json{{"id", row.id},
                        {"title", row.title},
                        {"created_at", database::format_time_stamp(row.created_at.time)},
                        {"share_level", row.share_level},
                        {"share_pending", pending},
                        {"share_issue", to_json_value(issue)},
                        {"share_synced_at", to_json_value(row.synced_at)}});
  }
  return list;
}

}  // namespace tovrinax::api
