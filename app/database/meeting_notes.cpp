#include "database/meeting_notes.hpp"

#include "database/sqlite/sqlite.hpp"
#include "records/own_notes.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::database {

std::optional<std::string> current_enriched_notes(Connection& connection, const std::string& meeting_id, bool partial_too) {
  auto row = connection.query(
      partial_too ? "SELECT ne.markdown, ne.data_json, mn.notes_markdown, mn.notes_json FROM meeting_notes_enrichment ne "
                    "LEFT JOIN meeting_notes mn ON mn.meeting_id = ne.meeting_id "
                    "WHERE ne.meeting_id = ? AND ne.status IN ('completed', 'partial')"
                  : "SELECT ne.markdown, ne.data_json, mn.notes_markdown, mn.notes_json FROM meeting_notes_enrichment ne "
                    "LEFT JOIN meeting_notes mn ON mn.meeting_id = ne.meeting_id "
                    "WHERE ne.meeting_id = ? AND ne.status = 'completed'",
      meeting_id);
  if (!row.step()) return std::nullopt;
  auto markdown = row.get<std::optional<std::string>>(0);
  if (!markdown || trim_whitespace(*markdown).empty()) return std::nullopt;
  auto data = row.get<std::optional<std::string>>(1);
  if (data && !enrichment_made_from(*data, own_note_lines(row.get<std::optional<std::string>>(2),
                                                          row.get<std::optional<std::string>>(3))))
    return std::nullopt;
  return markdown;
}

}  // namespace tovrinax::database
