#include "records/export_labels.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax {
namespace {

struct LabelRow {
  std::string_view key;  // Traditional Chinese
  std::string_view simplified_chinese;
  std::string_view english;
  std::string_view french;
};

constexpr LabelRow label_table[] = {
    {"日期時間", "日期时间", "Date and time", "Date et heure"},
    {"長度", "时长", "Length", "Durée"},
    {"專案", "项目", "Project", "Projet"},
    {"行事曆活動", "日历活动", "Calendar event", "Événement du calendrier"},
    {"與會者", "与会者", "Attendees", "Participants"},
    {"記錄者", "记录者", "Minutes by", "Compte rendu par"},
    {"摘要", "摘要", "Summary", "Résumé"},
    {"待辦", "待办", "To-dos", "Tâches"},
    {"我的筆記", "我的笔记", "My notes", "Mes notes"},
    {"逐字稿", "逐字稿", "Transcript", "Transcription"},
    {"Recipes 結果", "Recipes 结果", "Recipe results", "Résultats des recettes"},
    {"會議數", "会议数", "Meetings", "Réunions"},
    {"期間", "期间", "Period", "Période"},
    {"專案總摘要", "项目总摘要", "Project summary", "Résumé du projet"},
    {"🔁 要繼續追的", "🔁 需要继续跟进", "🔁 To follow up", "🔁 À suivre"},
    {"決定", "决定", "Decisions", "Décisions"},
    {"資訊與數字", "信息与数字", "Information and figures", "Informations et chiffres"},
    {"✅ 已解決", "✅ 已解决", "✅ Resolved", "✅ Résolu"},
    {"（還沒有專案總摘要）", "（还没有项目总摘要）", "(No project summary yet)", "(Pas encore de résumé du projet)"},
    {"進度更新歷史", "进度更新记录", "Progress history", "Historique d’avancement"},
    {"🆕 新增", "🆕 新增", "🆕 New", "🆕 Nouveau"},
    {"🔁 要繼續追", "🔁 继续跟进", "🔁 Follow up", "🔁 À suivre"},
    {"🔄 更新", "🔄 更新", "🔄 Changed", "🔄 Modifié"},
    {"（沒有變化）", "（没有变化）", "(No change)", "(Aucun changement)"},
    {"各場會議", "各场会议", "Meetings", "Réunions"},
    {"會議", "会议", "Meeting", "Réunion"},
    {"問題", "问题", "Issue", "Problème"},
    {"資訊", "信息", "Information", "Information"},
};

}  // namespace

std::string_view export_label(std::string_view key, ExportLanguage language) {
  auto row = std::ranges::find(label_table, key, &LabelRow::key);
  if (row == std::end(label_table)) return key;
  switch (language) {
    case ExportLanguage::traditional_chinese: return key;
    case ExportLanguage::simplified_chinese: return row->simplified_chinese;
    case ExportLanguage::english: return row->english;
    case ExportLanguage::french: return row->french;
  }
  return key;
}

TranslatedExportLabel translate_export_label(std::string_view key, std::string_view title, std::string_view detail,
                                             ExportLanguage language) {
  bool chinese = language == ExportLanguage::traditional_chinese || language == ExportLanguage::simplified_chinese;
  return {.label = fmt::format("[{}] ", export_label(key, language)),
          .line = chinese ? fmt::format("{}（{}）", title, detail) : fmt::format("{} ({})", title, detail)};
}

}  // namespace tovrinax
