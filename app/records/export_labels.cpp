/*
 * Looks up the fixed labels of an exported document in a constant table and gives them in the
 * requested language. export_label finds the row by its exact key and picks one column; a key
 * without a row comes back as it is, so callers have no failure to handle. translate_export_label
 * builds on it: it puts that label in brackets and joins a title to its detail in the bracket
 * style of the language. The four texts of item_kind_label are keys here too, so a key changed in
 * one place must change in the other.
 */
#include "records/export_labels.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax {
namespace {

// The rows fill these members by position, and their order differs from that of ExportLanguage
// (simplified Chinese comes second here, fourth there). A new language therefore needs a member
// here, a text at the same place in each row and a case in export_label. A text left off the end
// of a row would be an empty label, not the key.
struct LabelRow {
  std::string_view key;  // Traditional Chinese
  std::string_view simplified_chinese;
  std::string_view english;
  std::string_view french;
  std::string_view spanish, portuguese, japanese, german, korean, hindi;
};

// Keys must be unique, as the search stops at the first match. The Chinese text serves as key
// because the English does not tell rows apart: "會議數" and "各場會議" are both "Meetings", yet differ
// in Korean.
constexpr LabelRow label_table[] = {
    {"日期時間", "日期时间", "Date and time", "Date et heure",
     "Fecha y hora", "Data e hora", "日時", "Datum und Uhrzeit", "날짜 및 시간", "तारीख और समय"},
    {"長度", "时长", "Length", "Durée",
     "Duración", "Duração", "長さ", "Dauer", "길이", "अवधि"},
    {"專案", "项目", "Project", "Projet",
     "Proyecto", "Projeto", "プロジェクト", "Projekt", "프로젝트", "प्रोजेक्ट"},
    {"行事曆活動", "日历活动", "Calendar event", "Événement du calendrier",
     "Evento del calendario", "Evento da agenda", "カレンダーの予定", "Kalendertermin", "캘린더 일정", "कैलेंडर इवेंट"},
    {"與會者", "与会者", "Attendees", "Participants",
     "Asistentes", "Participantes", "出席者", "Teilnehmende", "참석자", "प्रतिभागी"},
    {"記錄者", "记录者", "Minutes by", "Compte rendu par",
     "Acta redactada por", "Ata por", "記録者", "Protokoll von", "기록자", "नोट्स लेने वाले"},
    {"Mirola AI 助理", "Mirola AI 助理", "Mirola AI assistant", "Assistant IA Mirola",
     "Asistente de IA Mirola", "Assistente de IA Mirola", "Mirola AI アシスタント", "Mirola KI-Assistent", "Mirola AI 어시스턴트", "Mirola AI सहायक"},
    {"摘要", "摘要", "Summary", "Résumé",
     "Resumen", "Resumo", "要約", "Zusammenfassung", "요약", "सारांश"},
    {"待辦", "待办", "To-dos", "Tâches",
     "Tareas", "Tarefas", "ToDo", "Aufgaben", "할 일", "काम"},
    {"我的筆記", "我的笔记", "My notes", "Mes notes",
     "Mis notas", "Minhas notas", "自分のメモ", "Meine Notizen", "내 메모", "मेरे नोट्स"},
    {"逐字稿", "逐字稿", "Transcript", "Transcription",
     "Transcripción", "Transcrição", "文字起こし", "Transkript", "녹취록", "ट्रांसक्रिप्ट"},
    {"Recipes 結果", "Recipes 结果", "Recipe results", "Résultats des recettes",
     "Resultados de las recetas", "Resultados das receitas", "レシピの結果", "Rezept-Ergebnisse", "레시피 결과", "रेसिपी के नतीजे"},
    {"會議數", "会议数", "Meetings", "Réunions",
     "Reuniones", "Reuniões", "会議数", "Meetings", "회의 수", "मीटिंग"},
    {"期間", "期间", "Period", "Période",
     "Periodo", "Período", "期間", "Zeitraum", "기간", "समयावधि"},
    {"專案總摘要", "项目总摘要", "Project summary", "Résumé du projet",
     "Resumen del proyecto", "Resumo do projeto", "プロジェクト要約", "Projektzusammenfassung", "프로젝트 요약", "प्रोजेक्ट सारांश"},
    {"🔁 要繼續追的", "🔁 需要继续跟进", "🔁 To follow up", "🔁 À suivre",
     "🔁 Por seguir", "🔁 A acompanhar", "🔁 フォローが必要", "🔁 Nachzuverfolgen", "🔁 후속 조치 필요", "🔁 आगे देखना है"},
    {"決定", "决定", "Decisions", "Décisions",
     "Decisiones", "Decisões", "決定事項", "Entscheidungen", "결정", "निर्णय"},
    {"資訊與數字", "信息与数字", "Information and figures", "Informations et chiffres",
     "Información y cifras", "Informações e números", "情報と数字", "Informationen und Zahlen", "정보와 수치", "जानकारी और आँकड़े"},
    {"✅ 已解決", "✅ 已解决", "✅ Resolved", "✅ Résolu",
     "✅ Resuelto", "✅ Resolvido", "✅ 解決済み", "✅ Erledigt", "✅ 해결됨", "✅ हल हुआ"},
    {"（還沒有專案總摘要）", "（还没有项目总摘要）", "(No project summary yet)", "(Pas encore de résumé du projet)",
     "(Todavía no hay resumen del proyecto)", "(Ainda não há resumo do projeto)", "（プロジェクト要約はまだありません）", "(Noch keine Projektzusammenfassung)", "(아직 프로젝트 요약이 없습니다)", "(अभी कोई प्रोजेक्ट सारांश नहीं)"},
    {"進度更新歷史", "进度更新记录", "Progress history", "Historique d’avancement",
     "Historial de avances", "Histórico de andamento", "進捗の履歴", "Fortschrittsverlauf", "진행 기록", "प्रगति का इतिहास"},
    {"🆕 新增", "🆕 新增", "🆕 New", "🆕 Nouveau",
     "🆕 Nuevo", "🆕 Novo", "🆕 新規", "🆕 Neu", "🆕 신규", "🆕 नया"},
    {"🔁 要繼續追", "🔁 继续跟进", "🔁 Follow up", "🔁 À suivre",
     "🔁 Seguimiento", "🔁 Acompanhar", "🔁 フォロー", "🔁 Nachverfolgen", "🔁 후속 조치", "🔁 आगे देखना"},
    {"🔄 更新", "🔄 更新", "🔄 Changed", "🔄 Modifié",
     "🔄 Cambiado", "🔄 Alterado", "🔄 変更", "🔄 Geändert", "🔄 변경", "🔄 बदला"},
    {"（沒有變化）", "（没有变化）", "(No change)", "(Aucun changement)",
     "(Sin cambios)", "(Sem mudanças)", "（変化なし）", "(Keine Änderung)", "(변화 없음)", "(कोई बदलाव नहीं)"},
    {"各場會議", "各场会议", "Meetings", "Réunions",
     "Reuniones", "Reuniões", "各会議", "Meetings", "회의별", "मीटिंग"},
    {"會議", "会议", "Meeting", "Réunion",
     "Reunión", "Reunião", "会議", "Meeting", "회의", "मीटिंग"},
    {"問題", "问题", "Issue", "Problème",
     "Problema", "Problema", "課題", "Problem", "문제", "समस्या"},
    {"資訊", "信息", "Information", "Information",
     "Información", "Informação", "情報", "Information", "정보", "जानकारी"},
};

}  // namespace

// The result is a view. For a translated label it points into the table and stays valid; for
// Traditional Chinese or an unknown key it is the caller's own `key`, valid only as long as that
// text lives.
std::string_view export_label(std::string_view key, ExportLanguage language) {
  // Compares whole strings byte for byte: "會議 " with a trailing space finds nothing, and "🔁 要繼續追"
  // is a different row from "🔁 要繼續追的".
  auto row = std::ranges::find(label_table, key, &LabelRow::key);
  if (row == std::end(label_table)) return key;
  switch (language) {
    case ExportLanguage::traditional_chinese: return key;
    case ExportLanguage::simplified_chinese: return row->simplified_chinese;
    case ExportLanguage::english: return row->english;
    case ExportLanguage::french: return row->french;
    case ExportLanguage::spanish: return row->spanish;
    case ExportLanguage::portuguese: return row->portuguese;
    case ExportLanguage::japanese: return row->japanese;
    case ExportLanguage::german: return row->german;
    case ExportLanguage::korean: return row->korean;
    case ExportLanguage::hindi: return row->hindi;
  }
  // Reached only by a value outside the enumerators, which falls back to the key as an unknown key
  // does.
  return key;
}

// Both strings of the result are newly built, so they outlive the views passed in. "會議", "Weekly"
// and "3/4" in Japanese give "[会議] " and "Weekly（3/4）".
TranslatedExportLabel translate_export_label(std::string_view key, std::string_view title, std::string_view detail,
                                             ExportLanguage language) {
  // Korean is left out on purpose: its texts in the table use the narrow brackets too.
  bool full_width = language == ExportLanguage::traditional_chinese || language == ExportLanguage::simplified_chinese ||
                    language == ExportLanguage::japanese;
  // The square brackets are the same in each language; only the line's brackets vary. An empty
  // detail still leaves its pair, as in "Weekly ()".
  return {.label = fmt::format("[{}] ", export_label(key, language)),
          .line = full_width ? fmt::format("{}（{}）", title, detail) : fmt::format("{} ({})", title, detail)};
}

}  // namespace tovrinax
