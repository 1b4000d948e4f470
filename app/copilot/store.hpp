// A meeting's assistant data and own note lines in the database: the row of `meeting_copilot`
// (or, when there is none, the session file in the meeting folder) and the row of `meeting_notes`.
#pragma once

#include "copilot/records.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
class Connection;
}  // namespace tovrinax::database

namespace tovrinax::copilot {

std::expected<std::optional<std::vector<MyNoteLine>>, std::string> load_meeting_notes(database::ConnectionPool& pool,
                                                                                     const std::string& meeting_id);
// The saves fail with a text in `language`.
std::expected<void, std::string> save_meeting_notes(InterfaceLanguage language, database::ConnectionPool& pool,
                                                    const std::string& meeting_id,
                                                    const std::vector<MyNoteLine>& lines);
std::expected<std::optional<CopilotData>, std::string> load_copilot_data(database::ConnectionPool& pool,
                                                                        const std::string& meeting_id);
// The row, the own notes and the search index's mark, in one transaction.
std::expected<void, std::string> save_copilot_data(InterfaceLanguage language, database::ConnectionPool& pool,
                                                   const std::string& meeting_id, const CopilotData& data);

}  // namespace tovrinax::copilot
