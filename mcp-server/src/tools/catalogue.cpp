#include "tools/catalogue.hpp"

namespace tovrinax::mcp {
namespace {

Json text_property(const char* description) { return Json{{"type", "string"}, {"description", description}}; }
Json plain_text_property() { return Json{{"type", "string"}}; }

Json flag_property(bool fallback, const char* description = nullptr) {
  Json property{{"type", "boolean"}, {"default", fallback}};
  if (description) property["description"] = description;
  return property;
}

Json count_property(unsigned minimum, std::optional<unsigned> maximum, unsigned fallback,
                    const char* description = nullptr) {
  Json property{{"type", "integer"}, {"minimum", minimum}, {"default", fallback}};
  if (maximum) property["maximum"] = *maximum;
  if (description) property["description"] = description;
  return property;
}

Json seconds_property(const char* description) {
  return Json{{"type", "number"}, {"minimum", 0u}, {"description", description}};
}

Json tool(const char* name, const char* title, const char* description, Json properties,
          std::optional<const char*> required = std::nullopt) {
  static const Json annotations{
      {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", true}};
  Json schema{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  if (required) schema["required"] = Json::array({*required});
  return Json{{"name", name},
              {"title", title},
              {"description", description},
              {"inputSchema", std::move(schema)},
              {"annotations", annotations}};
}

}  // namespace

Json build_tools_list() {
  const Json date_properties{
      {"date_from", text_property("最早日期（含），YYYY-MM-DD 或 RFC 3339。Earliest meeting date, inclusive.")},
      {"date_to",
       text_property("最晚日期（含當天），YYYY-MM-DD；RFC 3339 時間則為不含。Latest meeting date, inclusive for YYYY-MM-DD.")}};

  Json list_meetings{{"limit", count_property(1, 100, 20)},
                     {"offset", count_property(0, std::nullopt, 0)},
                     {"project_id", text_property("只列這個專案的會議（id 來自 list_projects）")},
                     {"title_contains", text_property("標題包含這段文字")},
                     {"unassigned", Json{{"type", "boolean"}, {"description", "只列「未分類」（不屬於任何專案）的會議"}}}};
  list_meetings.update(date_properties);

  Json get_meeting{{"include_notes", flag_property(true)},
                   {"include_summary", flag_property(true)},
                   {"include_transcript", flag_property(false)},
                   {"max_transcript_chars", count_property(500, 40000, 20000)},
                   {"meeting_id", plain_text_property()},
                   {"transcript_from_seconds", seconds_property("逐字稿起點（錄音秒數）")},
                   {"transcript_offset", count_property(0, std::nullopt, 0, "從第幾句開始（分頁用）")},
                   {"transcript_to_seconds", seconds_property("逐字稿終點（錄音秒數）")}};

  Json search{
      {"infer_dates",
       flag_property(true, "沒給日期時，依查詢裡的「上週」「昨天」「last week」等字縮小範圍（找不到會自動放寬）")},
      {"kinds", Json{{"type", "array"},
                     {"items", {{"type", "string"}, {"enum", {"transcript", "summary", "notes"}}}},
                     {"description", "只搜逐字稿 / 摘要 / 筆記"}}},
      {"limit", count_property(1, 50, 10)},
      {"meeting_ids", Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "只搜這些會議"}}},
      {"project_id", text_property("只搜這個專案的會議")},
      {"query", text_property("要找的內容（中文或英文關鍵字、問句都可以）。Chinese is matched by character bigrams.")}};
  search.update(date_properties);

  Json project_summary{{"include_history", flag_property(false, "列出每個版本（每場會議一版）")},
                       {"include_progress_updates", flag_property(false, "列出每場會議的進度更新")},
                       {"include_resolved", flag_property(true, "也列出已解決的待辦/問題")},
                       {"max_updates", count_property(1, 50, 10)},
                       {"project_id", plain_text_property()}};

  Json open_items{{"limit", count_property(1, 300, 100)}, {"project_id", plain_text_property()}};

  return Json::array({
      tool("list_meetings", "列出會議",
           "List Mirola 澄岫 meetings, newest first, with date, project, whether a summary exists and recording "
           "length. Supports date range, project filter and paging (total is returned).",
           std::move(list_meetings)),
      tool("get_meeting", "取得會議內容",
           "Get one meeting: title, date, project, speakers, the AI summary (markdown) and the user's notes. Set "
           "include_transcript to also get the transcript as timestamped lines; long transcripts are paged (use "
           "transcript_offset / the returned nextOffset) or narrowed with a time range in seconds.",
           std::move(get_meeting), "meeting_id"),
      tool("search_meetings", "搜尋會議",
           "Full-text search across all meetings' transcripts, summaries and notes (the same index as the app's 問會議 "
           "page). Returns ranked excerpts with meeting id, title, date, kind and the recording timestamp (seconds "
           "and hh:mm:ss) so you can cite them or fetch more with get_meeting.",
           std::move(search), "query"),
      tool("list_projects", "列出專案",
           "List projects (groups of related meetings) with meeting count, number of open follow-up items and the "
           "latest meeting date.",
           Json::object()),
      tool("get_project_summary", "專案總摘要",
           "The current rolling project summary: decisions, to-dos, issues and facts across the project's meetings, "
           "each with status (open / resolved, including the user's own marks), the meeting it came from and source "
           "links (meeting id, summary section, recording time). Also the latest 進度更新 (added / follow-up / "
           "resolved / changed). Optionally the version history and every meeting's progress update.",
           std::move(project_summary), "project_id"),
      tool("list_open_items", "未解決事項",
           "Open (\U0001F501 follow-up) to-dos and issues across all projects (or one project), oldest first, with "
           "the meeting where each started and where it was last mentioned.",
           std::move(open_items)),
  });
}

}  // namespace tovrinax::mcp
