// Opening a meeting's recording folder and outside addresses with the desktop's own programs.
#include "api/command_support.hpp"
#include "api/external_url.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "database/meeting_repository.hpp"
#include "net/offline.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <filesystem>

namespace tovrinax::api {
namespace {

// The lookup, the folder check and the opening all run inside one blocking call, and each way to
// fail leaves as a CommandError with its own text.
void open_meeting_folder(CommandContext& ctx, Arg<"meetingId", std::string> given) {
  auto pool = database_pool(ctx);
  auto opener = ctx.state<platform::Opener>("opener");
  const auto& meeting_id = *given;
  LOG_INFO(log_target, "open_meeting_folder called for meeting_id: {}", meeting_id);
  blocking(ctx, [&] {
    std::optional<database::MeetingRow> row;
    // A blank id such as "  " skips the query and leaves the row empty, so it gets the same
    // meeting.missing answer as an unknown id. Trimming serves this test only; the query receives
    // the id as given.
    if (!trim_whitespace(meeting_id).empty()) {
      try {
        row = database::get_meeting_row(*pool, meeting_id);
      } catch (const database::DatabaseError& error) {
        throw CommandError(app_text(ctx.app(), "db.error", {{"cause", error.what()}}));
      }
    }
    if (!row) {
      LOG_WARN(log_target, "Meeting not found: {}", meeting_id);
      throw CommandError(app_text(ctx.app(), "meeting.missing"));
    }
    if (!row->folder_path) {
      LOG_WARN(log_target, "Meeting {} has no folder_path set", meeting_id);
      throw CommandError(app_text(ctx.app(), "meeting.noFolderPath"));
    }
    LOG_INFO(log_target, "Opening meeting folder; meeting_id={}", meeting_id);
    // Only a folder is handed on: the desktop would run or open a file in its own program.
    std::error_code error;
    // With the error_code overload an unreadable path gives false instead of throwing, so a
    // missing folder, a plain file and an unreadable path all end in meeting.folderMissing.
    if (row->folder_path->empty() || !std::filesystem::is_directory(*row->folder_path, error)) {
      LOG_WARN(log_target, "Meeting folder path does not exist; meeting_id={}", meeting_id);
      throw CommandError(app_text(ctx.app(), "meeting.folderMissing", {{"path", *row->folder_path}}));
    }
    if (auto opened = opener->open_folder(*row->folder_path); !opened)
      throw CommandError(folder_open_failure(interface_language(ctx.app()), log_target, *row->folder_path, opened.error()));
    LOG_INFO(log_target, "Meeting folder opened; meeting_id={}", meeting_id);
  });
}

// The address is validated before the offline check, so a bad address is reported as such even
// while offline. The opener receives what the validation handed back, not the raw argument.
void open_external_url(CommandContext& ctx, Arg<"url", std::string> url) {
  auto opener = ctx.state<platform::Opener>("opener");
  auto address = or_fail(validate_external_url(*url));
  if (auto offline = net::offline_error_text(ctx.app())) throw CommandError(*offline);
  blocking(ctx, [&] {
    if (auto opened = opener->open_url(address); !opened)
      throw CommandError(link_open_failure(interface_language(ctx.app()), log_target, address, opened.error()));
  });
}

}  // namespace

void register_open_commands(CommandTable& table) {
  // Callers reach the functions by these strings, so renaming a function is harmless while
  // changing its string is not.
  table.add("open_meeting_folder", RunMode::task, open_meeting_folder);
  table.add("open_external_url", RunMode::task, open_external_url);
}

}  // namespace tovrinax::api
