// Reading one meeting (and one project) for export: everything a document can show, in one record.
#pragma once

#include "export/build.hpp"
#include "records/content_options.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::export_docs {

std::expected<MeetingExportData, std::string> gather_meeting_export(database::ConnectionPool& pool,
                                                                    std::string_view meeting_id,
                                                                    const std::optional<std::string>& my_name,
                                                                    const ContentOptions& options, Language language);

// The readable text of the meeting's finished summary; none when it has not finished.
std::expected<std::optional<std::string>, std::string> load_finished_summary_text(database::ConnectionPool& pool,
                                                                                  std::string_view meeting_id);

// The project's document data: its summary items, its progress history (when asked) and its
// meetings (gathered in full when `carry_meetings`, else only id, title and date when `info`).
std::expected<ProjectExportData, std::string> load_project_export_data(database::ConnectionPool& pool,
                                                                       std::string_view project_id,
                                                                       const ContentOptions& options,
                                                                       const std::optional<std::string>& my_name,
                                                                       bool carry_meetings, Language language);

}  // namespace tovrinax::export_docs
