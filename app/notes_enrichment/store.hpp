// Where the enrichment lives: one row per meeting in `meeting_notes_enrichment` beside the user's
// own lines in `meeting_notes` (which nothing here writes). Every operation is blocking.
#pragma once

#include "notes_enrichment/record.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::notes_enrichment {

// The stored lines: the JSON list, else the Markdown's lines without times; none without a row.
std::expected<std::optional<std::vector<MyNote>>, std::string> load_meeting_notes(database::ConnectionPool& pool,
                                                                                 std::string_view meeting_id);
// The lines of a `notes_json` text; none when it is not a list of note lines.
std::optional<std::vector<MyNote>> read_note_lines_json(std::string_view json_text);
bool has_note_text(const std::vector<MyNote>& notes);

// Replaces the whole row; the Markdown is NULL while "running". The Markdown and a failure are
// written in `language`.
struct EnrichmentSave {
  std::string_view meeting_id;
  std::string_view status;
  const EnrichData& data;
  std::optional<std::string> error;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
};
std::expected<void, std::string> save_notes_enrichment(database::ConnectionPool& pool, const EnrichmentSave& save);
std::expected<void, std::string> delete_notes_enrichment(database::ConnectionPool& pool, std::string_view meeting_id);
// The Markdown of a "completed" or "partial" row that has some text; never an error.
std::optional<std::string> load_enrichment_markdown(database::ConnectionPool& pool, std::string_view meeting_id);

struct EnrichmentRow {
  std::string status;
  EnrichData data;  // the empty record (version 0) when data_json cannot be read
  std::optional<std::string> error;
  std::string updated_at;
};
std::expected<std::optional<EnrichmentRow>, std::string> load_enrichment_status_row(database::ConnectionPool& pool,
                                                                                     std::string_view meeting_id);

}  // namespace tovrinax::notes_enrichment
