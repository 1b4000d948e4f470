// Meetings for the export tests: one with a Traditional Chinese summary that carries a to-do table,
// and a 30-line meeting in German, Traditional and Simplified Chinese, Japanese and English whose
// summary holds headings, bullets, a numbered list, bold text and a table.
#pragma once

#include "export/build.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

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

// What each speaker of the mixed meeting says, in turn; every line is a sentence the exported
// documents must give back exactly, apostrophes and dashes included.
struct SpokenLine {
  std::string speaker;
  std::string text;
};

inline std::vector<SpokenLine> mixed_meeting_lines() {
  const std::vector<SpokenLine> turns = {
      {"Jürgen Größ", "Guten Morgen zusammen, heute geht es um das Budget für 2024–2025."},
      {"王小明", "預算確定，下一季增加兩個人手。"},
      {"李华", "我们下周三之前把报价单发给客户。"},
      {"田中 花子", "資料は月末までに共有します。"},
      {"Siobhán O'Neill", "I'll send the office figures – the final ones – tonight."},
  };
  std::vector<SpokenLine> lines;
  for (int n = 1; n <= 30; ++n) {
    SpokenLine line = turns[static_cast<std::size_t>(n - 1) % turns.size()];
    line.text = fmt::format("{} ({})", line.text, n);
    lines.push_back(std::move(line));
  }
  return lines;
}

inline MeetingExportData mixed_meeting() {
  MeetingExportData meeting;
  meeting.meeting_id = "m-mixed";
  meeting.title = "Quartalsplanung 季度規劃 – Q3";
  meeting.created_at = "2024-07-01T09:00:00";
  meeting.length_seconds = 1830;
  meeting.participants = {{"Jürgen Größ", true}, {"王小明", true}, {"李华", true}, {"田中 花子", true}, {"Siobhán O'Neill", true}};
  double start = 3;
  for (const auto& line : mixed_meeting_lines()) {
    meeting.lines.push_back({start, line.text, line.speaker, std::nullopt});
    start += 61;
  }
  meeting.summary_markdown =
      "## Zusammenfassung\n"
      "Das Team hat das **Budget für 2024–2025** bestätigt. Offene Fragen klärt Siobhán O'Neill bis Freitag.\n"
      "\n"
      "## 決議\n"
      "- 預算確定，下一季增加人手。\n"
      "- 预算确定，下个季度增加两名工程师。\n"
      "- 資料は月末までに共有します。\n"
      "\n"
      "### Planung im Detail\n"
      "1. Angebot an den Kunden schicken\n"
      "2. Zeitplan – erste Fassung – prüfen\n"
      "\n"
      "| Thema | Verantwortlich | Termin |\n"
      "| --- | --- | --- |\n"
      "| Budget | Jürgen Größ | 15.07. |\n"
      "| 報價單 | 王小明 | 3/15 |\n";
  meeting.notes_text = "Jürgen fragt nach dem Office-Budget.\n李华负责报价单。";
  return meeting;
}

}  // namespace tovrinax::export_docs::testing
