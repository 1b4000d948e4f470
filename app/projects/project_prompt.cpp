/*
 * Builds the user text for one comparison from three blocks in a fixed order: the selected items
 * one per line, the meeting's summary sections, and the task with its JSON form. The task speaks
 * of the two contents above it, so it has to come last. The bracketed item ids of the first block
 * are the only ids the model is told it may use in its updates. A retry wraps the finished text
 * instead of building it again.
 */
#include "projects/project_prompt.hpp"

#include "meeting_search/date_time.hpp"
#include "meeting_search/unicode_text.hpp"

#include <fmt/format.h>

namespace tovrinax::projects {

const AnswerFormExample answer_form_example{
    .item_text = "一句話描述",
    .quote = "摘要中的原句（20 字內）",
    .actions = "resolved|changed|continued|reopened",
    .changed_text = "（只有 changed 才填）新的結論",
};

namespace {

constexpr std::size_t item_text_limit = 150;
constexpr std::size_t origin_title_limit = 30;
constexpr std::size_t meeting_title_limit = 60;
constexpr std::size_t section_budget = 8000;

// The enumerator's value is the array index, so the labels must stay in the order of ItemStatus,
// and a status beyond the third would read past the end.
std::string_view status_label(ItemStatus status) {
  static constexpr std::array<std::string_view, 3> labels = {"未解決", "已解決", "記錄"};
  return labels[static_cast<std::size_t>(status)];
}

// The task and its answer form, the form's example values written in.
const std::string& task_text() {
  // Built on the first call and kept. The text is a format string, so literal JSON braces are
  // doubled, and {1} puts the same quote example into both arrays.
  static const std::string text = fmt::format(
    "\n"
    "## 任務\n"
    "比對上面兩份內容，輸出 JSON：\n"
    "{{\n"
    "  \"new\": [\n"
    "    {{\"kind\": \"decision|todo|issue|info\", \"text\": \"{0}\", \"section\": \"S1\", \"quote\": \"{1}\"}}\n"
    "  ],\n"
    "  \"updates\": [\n"
    "    {{\"id\": \"i3\", \"action\": \"{2}\", \"text\": \"{3}\", \"section\": \"S2\", \"quote\": \"{1}\"}}\n"
    "  ]\n"
    "}}\n"
    "規則：\n"
    "- new：這場會議新出現的決定（decision）、待辦（todo）、問題或風險（issue）、重要資訊或數字（info）。清單裡已經有的事項不要重複"
    "新增，改放在 updates。\n"
    "- updates 的 id 必須是清單裡已有的 id（例如 i3），不能自己編。\n"
    "  - resolved：清單中「未解決」的待辦或問題，這場會議看起來已經完成或解決。\n"
    "  - changed：跟清單中的結論不同了（例如「3 月上線」變成「4 月上線」），text 寫新的結論。\n"
    "  - continued：這場會議又提到、但還沒解決。\n"
    "  - reopened：清單中「已解決」的事項又變成未解決。\n"
    "- section 填摘要段落編號（S1、S2…），quote 盡量抄摘要裡的原句。\n"
    "- 沒有就給空陣列。只輸出 JSON。\n",
    answer_form_example.item_text, answer_form_example.quote, answer_form_example.actions,
    answer_form_example.changed_text);
  return text;
}

}  // namespace

const std::string_view project_system_prompt_zh =
    "你是專案助理，負責比對「專案目前的事項清單」和「最新一場會議的摘要」，找出進度變化。只根據提供的內容判斷，不要臆測。只輸出一個 "
    "JSON 物件，不要任何其他文字、說明或 Markdown 標記。使用台灣繁體中文。";

const std::string_view project_system_prompt_en =
    "You are a project assistant comparing the project's current item list with the summary of the latest meeting to "
    "find progress changes. Judge only from the content provided, do not guess. Output only one JSON object, with no "
    "other text, explanation or Markdown fences. Keep the JSON keys, ids and enum values exactly as specified in the "
    "user message.";

std::string format_item_date(std::string_view text) {
  // The day is the local one and can differ from the day written in the stamp:
  // 2024-03-05T20:00:00Z at UTC+8 gives 2024/03/06.
  if (auto instant = meeting_search::parse_rfc3339(text)) {
    auto local = meeting_search::format_local_minutes(*instant).substr(0, 10);
    for (auto& c : local)
      if (c == '-') c = '/';
    return local;
  }
  // Cuts by decoded characters, since ten bytes could end inside a multi-byte one: a 12-character
  // Chinese text keeps its first 10 characters.
  auto chars = meeting_search::decode_utf8(text);
  return meeting_search::encode_utf8(std::u32string_view(chars).substr(0, std::min<std::size_t>(10, chars.size())));
}

std::string build_project_update_prompt(const std::vector<Item>& items, const ProjectMeetingSummary& meeting,
                                        const std::vector<SummarySection>& sections) {
  std::string out = "## 專案目前的事項清單（上一版）\n";
  auto chosen = select_items_for_prompt(items);
  if (chosen.empty()) out += "（還沒有任何事項，這是專案的第一場會議）\n";
  for (const Item* item : chosen)
    out += fmt::format("[{}] {}｜{}｜始於 {} {}：{}\n", item->id, item_kind_label(item->kind), status_label(item->status),
                       format_item_date(item->origin_meeting_date),
                       shorten_text(item->origin_meeting_title, origin_title_limit),
                       shorten_text(item->text, item_text_limit));
  out += fmt::format("\n## 最新會議摘要：{}（{}）\n", shorten_text(meeting.title, meeting_title_limit),
                     format_item_date(meeting.created_at));
  out += render_sections_for_prompt(sections, section_budget);
  out += task_text();
  return out;
}

// Both texts go in as arguments, so braces in the JSON form or in the failure are copied as they
// stand.
std::string build_project_retry_prompt(std::string_view first_prompt, std::string_view failure) {
  return fmt::format("{}\n\n（上一次的輸出無法使用：{}。請重新輸出，只能有一個 JSON 物件。）", first_prompt, failure);
}

}  // namespace tovrinax::projects
