// The recording of a meeting for the pages' player: which file of the meeting folder plays, and
// the address under which the loopback bridge serves it.
#include "api/command_support.hpp"
#include "core/log.hpp"
#include "core/media_scope.hpp"
#include "database/meeting_repository.hpp"
#include "records/meeting_audio_files.hpp"

#include <array>

namespace tovrinax::api {
namespace {

std::optional<std::filesystem::path> find_meeting_audio_file(const std::filesystem::path& folder) {
  std::error_code error;
  auto is_file = [&](const std::filesystem::path& path) { return std::filesystem::is_regular_file(path, error); };
  // The joined audio of a meeting recorded in several parts covers all of them.
  if (is_file(folder / "audio_full.mp4")) return folder / "audio_full.mp4";
  constexpr std::array<std::string_view, 10> names = {"audio.mp4",     "audio.m4a", "audio.wav",  "audio.mp3",
                                                      "audio.flac",    "audio.ogg", "recording.mp4", "audio.mkv",
                                                      "audio.webm",    "audio.wma"};
  for (auto name : names)
    if (is_file(folder / name)) return folder / name;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  auto files = list_meeting_audio_files(std::move(listing));
  if (files.empty()) return std::nullopt;
  return files.front();
}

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
    auto file = find_meeting_audio_file(*row->folder_path);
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
