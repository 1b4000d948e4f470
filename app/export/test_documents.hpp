// A meeting with a Traditional Chinese summary that carries a to-do table, for the tests.
#pragma once

#include "export/build.hpp"

namespace tovrinax::export_docs::testing {

inline MeetingExportData zh_tw_meeting() {
  MeetingExportData meeting;
  meeting.meeting_id = "m-zh";
  meeting.title = "季度規劃會議";
  meeting.created_at = "2024-05-01T14:30:00";
  meeting.length_seconds = 1800;
  meeting.participants = {{"王小明", true}, {"說話者 2", false}};
  meeting.lines = {{5.2, "大家早安", "王小明", std::nullopt}};
  meeting.summary_markdown =
      "## 決議\n"
      "預算確定，下一季增加人手。\n"
      "## 待辦事項\n"
      "| 事項 | 負責人 | 期限 |\n"
      "| --- | --- | --- |\n"
      "| 寄出報價單 | 王小明 | 3/15 |\n";
  return meeting;
}

}  // namespace tovrinax::export_docs::testing
