// What the classification commands share: the database of the running program, the messages of
// a database that is not open, and the events they send.
#pragma once

#include "calendar/calendar_link.hpp"
#include "classify/classify_meeting.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"

#include <expected>
#include <memory>
#include <string>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::classify {

// The catalogue's "db.notReady" when the database is not open yet (`message` for the title commands).
std::shared_ptr<database::ConnectionPool> require_pool(CommandContext& ctx, const char* message = nullptr);

ClassifyContext classify_context(App& app);
std::optional<std::filesystem::path> app_data_dir(App& app);

// "classify-updated": the meeting id, or the empty text after a batch.
void emit_classify_updated(App& app, const std::string& meeting_id);

// A title with the meeting's date in front, from its finished summary; none without one or
// without a usable reply. Asks the assistant model; writes nothing.
std::expected<std::optional<std::string>, std::string> generate_meeting_title(const ClassifyContext& context,
                                                                              database::ConnectionPool& pool,
                                                                              std::string_view meeting_id);

// After a stored summary (blocking): the model's title for a meeting whose title the program
// made or the model wrote before, and the automatic tags when "autoTags" is on.
void automatic_title(App& app, database::ConnectionPool& pool, const std::string& meeting_id);
std::expected<void, std::string> automatic_tags(App& app, database::ConnectionPool& pool, const std::string& meeting_id);

// How the calendar files the meetings it links (placed in the App's state at registration): by
// their event's project, else by a sure classification.
calendar::NewMeetingServices new_meeting_filing_services();

void register_batch_commands(CommandTable& table);
void register_meeting_commands(CommandTable& table);
void register_tag_commands(CommandTable& table);
void register_title_commands(CommandTable& table);
void register_suggestion_commands(CommandTable& table);
void register_extras_command(CommandTable& table);

}  // namespace tovrinax::classify
