/*
 * Turns a title's source into its stored word, writes that word to the meeting's row, and sends
 * the event that carries a new title.
 */
#include "auto_title/title_source.hpp"

#include "core/app.hpp"
#include "database/sqlite/pool.hpp"

namespace tovrinax {

std::string_view title_source_text(TitleSource source) {
  switch (source) {
    case TitleSource::calendar:
      return "calendar";
    case TitleSource::auto_title:
      return "auto";
    case TitleSource::manual:
      return "manual";
    // Leaves the switch for the return below, which also answers for a value outside the enum.
    case TitleSource::default_title:
      break;
  }
  return "default";
}

std::expected<void, std::string> set_title_source(database::ConnectionPool& pool, std::string_view meeting_id,
                                                  TitleSource source) {
  // An exception from taking the connection or from the statement ends here and is returned as its
  // text.
  try {
    auto connection = pool.acquire();
    connection->execute("UPDATE meetings SET title_source = ? WHERE id = ?", title_source_text(source), meeting_id);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

void emit_meeting_title_updated(App& app, const std::string& meeting_id, const std::string& title) {
  app.events().emit<"meeting-title-updated">(MeetingTitle{meeting_id, title});
}

}  // namespace tovrinax
