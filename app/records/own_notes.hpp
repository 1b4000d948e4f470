// The user's own note lines of a meeting as `meeting_notes` keeps them, and whether the enriched
// notes were made from them as they read now. The enriched notes print the lines as they were when
// they were made, so after an edit they would put the old lines in the place of the new: a reader
// (an export, a project's summary) uses them only while they still match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

// The texts of the JSON array when it reads as one, else the Markdown's lines.
std::vector<std::string> own_note_lines(const std::optional<std::string>& markdown, const std::optional<std::string>& json);

// Whether the enriched notes' record (`meeting_notes_enrichment.data_json`) holds these lines, in
// this order, blank lines and the white space around each aside. A record that does not read is
// taken as it is.
bool enrichment_made_from(std::string_view data_json, const std::vector<std::string>& notes);

}  // namespace tovrinax
