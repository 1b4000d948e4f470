/*
 * Turns summary items, their sources and their changes into the JSON objects that the project
 * tools answer with. project_item_json builds a whole item and calls the other two for its lists,
 * while list_open_items uses source_ref_json alone for an item's last mention. The functions read
 * no database and share no state, so marks must be applied to an item before it is passed in.
 */
#include "tools/project_items.hpp"

#include "tools/dates.hpp"

#include <cmath>

namespace tovrinax::mcp {

Json source_ref_json(const SourceRef& source) {
  // JSON has no form for NaN or infinity, so `startSeconds` is null for them as for a missing
  // start.
  const auto& start = source.start_time;
  return Json{{"meetingDate", format_stored_time(source.meeting_date)},
              {"meetingId", source.meeting_id},
              {"meetingTitle", source.meeting_title},
              {"quote", nullable(source.quote)},
              {"section", nullable(source.section)},
              {"sectionIndex", nullable(source.section_index)},
              {"startSeconds", start && std::isfinite(*start) ? Json(*start) : Json(nullptr)},
              {"time", start ? Json(format_clock_time(*start)) : Json(nullptr)}};
}

Json item_change_json(const ItemChange& change) {
  return Json{{"after", change.after},
              {"before", change.before},
              {"meetingDate", format_stored_time(change.meeting_date)},
              {"meetingId", change.meeting_id}};
}

// `marked` only adds a flag; the status is written as the item holds it.
Json project_item_json(const Item& item, bool marked) {
  Json sources = Json::array();
  for (const auto& source : item.sources) sources.push_back(source_ref_json(source));
  Json object{{"id", item.id},
              {"kind", item_kind_name_mcp(item.kind)},
              {"kindLabel", item_kind_answer_label(item.kind)},
              {"text", item.text},
              {"status", item_status_name(item.status)},
              {"origin", Json{{"meetingDate", format_stored_time(item.origin_meeting_date)},
                              {"meetingId", item.origin_meeting_id},
                              {"meetingTitle", item.origin_meeting_title}}},
              {"sources", std::move(sources)}};
  // From here on a key is present only when it applies, so a reader tests for the key, not for
  // false or null.
  if (marked) object["markedByUser"] = true;
  if (!item.history.empty()) {
    Json history = Json::array();
    for (const auto& change : item.history) history.push_back(item_change_json(change));
    object["history"] = std::move(history);
  }
  if (item.resolved_meeting_id) object["resolvedInMeetingId"] = *item.resolved_meeting_id;
  return object;
}

}  // namespace tovrinax::mcp
