#include "tools/catalogue.hpp"

#include "server/texts.hpp"

namespace tovrinax::mcp {
namespace {

Json text_property(std::string_view key) { return Json{{"type", "string"}, {"description", answer_text(key)}}; }
Json plain_text_property() { return Json{{"type", "string"}}; }

Json flag_property(bool fallback, std::string_view key = {}) {
  Json property{{"type", "boolean"}, {"default", fallback}};
  if (!key.empty()) property["description"] = answer_text(key);
  return property;
}

Json count_property(unsigned minimum, std::optional<unsigned> maximum, unsigned fallback, std::string_view key = {}) {
  Json property{{"type", "integer"}, {"minimum", minimum}, {"default", fallback}};
  if (maximum) property["maximum"] = *maximum;
  if (!key.empty()) property["description"] = answer_text(key);
  return property;
}

Json seconds_property(std::string_view key) {
  return Json{{"type", "number"}, {"minimum", 0u}, {"description", answer_text(key)}};
}

// A tool by its name and the family of its title and description texts ("tool.<family>.title").
Json tool(const char* name, std::string_view family, Json properties, std::optional<const char*> required = std::nullopt) {
  static const Json annotations{
      {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}, {"readOnlyHint", true}};
  Json schema{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  if (required) schema["required"] = Json::array({*required});
  const std::string prefix = "tool." + std::string(family);
  return Json{{"name", name},
              {"title", answer_text(prefix + ".title")},
              {"description", answer_text(prefix + ".description")},
              {"inputSchema", std::move(schema)},
              {"annotations", annotations}};
}

}  // namespace

Json build_tools_list() {
  const Json date_properties{{"date_from", text_property("property.dateFrom")},
                             {"date_to", text_property("property.dateTo")}};

  Json list_meetings{{"limit", count_property(1, 100, 20)},
                     {"offset", count_property(0, std::nullopt, 0)},
                     {"project_id", text_property("property.listProject")},
                     {"title_contains", text_property("property.titleContains")},
                     {"unassigned", Json{{"type", "boolean"}, {"description", answer_text("property.unassigned")}}}};
  list_meetings.update(date_properties);

  Json get_meeting{{"include_notes", flag_property(true)},
                   {"include_summary", flag_property(true)},
                   {"include_transcript", flag_property(false)},
                   {"max_transcript_chars", count_property(500, 40000, 20000)},
                   {"meeting_id", plain_text_property()},
                   {"transcript_from_seconds", seconds_property("property.transcriptFrom")},
                   {"transcript_offset", count_property(0, std::nullopt, 0, "property.transcriptOffset")},
                   {"transcript_to_seconds", seconds_property("property.transcriptTo")}};

  Json search{
      {"infer_dates", flag_property(true, "property.inferDates")},
      {"kinds", Json{{"type", "array"},
                     {"items", {{"type", "string"}, {"enum", {"transcript", "summary", "notes"}}}},
                     {"description", answer_text("property.kinds")}}},
      {"limit", count_property(1, 50, 10)},
      {"meeting_ids",
       Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", answer_text("property.meetingIds")}}},
      {"project_id", text_property("property.searchProject")},
      {"query", text_property("property.query")}};
  search.update(date_properties);

  Json project_summary{{"include_history", flag_property(false, "property.includeHistory")},
                       {"include_progress_updates", flag_property(false, "property.includeProgress")},
                       {"include_resolved", flag_property(true, "property.includeResolved")},
                       {"max_updates", count_property(1, 50, 10)},
                       {"project_id", plain_text_property()}};

  Json open_items{{"limit", count_property(1, 300, 100)}, {"project_id", plain_text_property()}};

  return Json::array({
      tool("list_meetings", "listMeetings", std::move(list_meetings)),
      tool("get_meeting", "getMeeting", std::move(get_meeting), "meeting_id"),
      tool("search_meetings", "searchMeetings", std::move(search), "query"),
      tool("list_projects", "listProjects", Json::object()),
      tool("get_project_summary", "projectSummary", std::move(project_summary), "project_id"),
      tool("list_open_items", "openItems", std::move(open_items)),
  });
}

}  // namespace tovrinax::mcp
