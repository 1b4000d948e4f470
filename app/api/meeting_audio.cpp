// The recording of a meeting for the pages' player: which file of the meeting folder plays, and
// the address under which the loopback bridge serves it.
#include "api/command_support.hpp"
#include "audio/combined_audio.hpp"
#include "core/log.hpp"
#include "core/media_scope.hpp"
#include "database/meeting_repository.hpp"

namespace tovrinax::api {
namespace {

Json get_meeting_audio_file(CommandContext& ctx) {
  auto pool = database_pool(ctx);
  auto meeting_id = ctx.arg<std::string>("meetingId");
  return blocking(ctx, [&]() -> Json {
    std::optional<database::MeetingRow> row;
    try {
      row = database::get_meeting_row(*pool, meeting_id);
    } catch (const database::DatabaseError& error) {
      throw CommandError(fmt::format("Database error: {}", error.what()));
    }
    if (!row || !row->folder_path) return nullptr;
    auto file = audio::find_meeting_audio_file(*row->folder_path);
    if (!file) {
      LOG_INFO(log_target, "No playable audio for meeting {}", meeting_id);
      return nullptr;
    }
    media_scope().allow(*file, meeting_id);
    return file->string();
  });
}

// The pages' own form of a file that get_meeting_audio_file allowed: the path on the bridge
// (for pages the bridge serves) and the full loopback address (for the desktop windows' pages).
Json media_address(CommandContext& ctx) {
  auto path = ctx.arg<std::string>("path");
  auto address = media_scope().address_of(path);
  if (!address) throw CommandError("file not allowed");
  return Json{{"path", address->path}, {"url", address->url}};
}

}  // namespace

void register_meeting_audio_commands(CommandTable& table) {
  table.add("get_meeting_audio_file", RunMode::task, get_meeting_audio_file);
  table.add("media_address", RunMode::at_once, media_address);
}

}  // namespace tovrinax::api
