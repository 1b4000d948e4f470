// A meeting's enriched notes as its readers take them (a recipe's input, a summary's translation):
// only while they were made from the user's own notes as they read now.
#pragma once

#include <optional>
#include <string>

namespace tovrinax::database {

class Connection;

// The enriched notes' Markdown; none when there are none, they are blank, or the own notes were
// edited since they were made. `partial_too`: a pass that ended part-way counts as well.
std::optional<std::string> current_enriched_notes(Connection& connection, const std::string& meeting_id, bool partial_too);

}  // namespace tovrinax::database
