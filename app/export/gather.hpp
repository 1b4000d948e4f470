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

// What a read is for: the parts the document shows, the user's own name (the microphone's
// speaker is shown by it) and the document's language.
struct ExportReading {
  ContentOptions options;
  std::optional<std::string> my_name;
  Language language = 0;
};

std::expected<MeetingExportData, std::string> gather_meeting_export(database::ConnectionPool& pool,
                                                                    std::string_view meeting_id,
                                                                    const ExportReading& reading);

// The readable text of the summary the meeting has (meeting_search::kept_summary_markdown); none
// without one. A read's failure is worded in `language`.
std::expected<std::optional<std::string>, std::string> load_finished_summary_text(InterfaceLanguage language,
                                                                                  database::ConnectionPool& pool,
                                                                                  std::string_view meeting_id);

// The project's document data: its summary items, its progress history (when asked) and its
// meetings (gathered in full when `carry_meetings`, else only id, title and date when `info`).
std::expected<ProjectExportData, std::string> load_project_export_data(database::ConnectionPool& pool,
                                                                       std::string_view project_id,
                                                                       const ExportReading& reading,
                                                                       bool carry_meetings);

}  // namespace tovrinax::export_docs
