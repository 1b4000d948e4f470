// Clips: a named span (1 s to 30 min) of one meeting's recording, kept with the transcript lines of
// the span and, when the meeting's audio file is found, an AAC excerpt of it in the folder "clips"
// beside that file with a text file of the same name.
#pragma once

#include "records/record.hpp"
#include "text/messages.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}
namespace tovrinax::platform {
class Opener;
}

namespace tovrinax::audio {
class FfmpegLocation;
}

namespace tovrinax::collab_local {

struct NewClip {
  std::string meeting_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string title;
};
constexpr auto record_layout(std::type_identity<NewClip>) {
  using C = NewClip;
  return record<C>("NewClip", field<&C::meeting_id>("meetingId"), field<&C::start_ms>("startMs"),
                   field<&C::end_ms>("endMs"), field<&C::title>("title"));
}

struct Clip {
  std::string id;
  std::string meeting_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string title;
  std::string status;  // "ready", "failed", "text_only" ("pending" only as the column's default)
  std::optional<std::string> audio_path;
  std::string text;
  std::string created_at;
};
constexpr auto record_layout(std::type_identity<Clip>) {
  using C = Clip;
  return record<C>("Clip", field<&C::id>("id"), field<&C::meeting_id>("meetingId"), field<&C::start_ms>("startMs"),
                   field<&C::end_ms>("endMs"), field<&C::title>("title"), field<&C::status>("status"),
                   field<&C::audio_path>("audioPath"), field<&C::text>("text"), field<&C::created_at>("createdAt"));
}

inline std::string empty_clip_title_text(InterfaceLanguage language) { return lookup_message(language, "clip.emptyTitle"); }
inline std::string no_clip_audio_text(InterfaceLanguage language) { return lookup_message(language, "clip.noAudio"); }
std::string clip_length_text(InterfaceLanguage language);  // "A clip lasts from 1 second to 30 minutes" in the interface language

// The file name stem of a title: its first 40 characters, every character that is neither a letter,
// a digit nor "-" made "_", "_" taken off both ends; "clip" when nothing is left.
std::string clip_file_stem(std::string_view title);

// "[mm:ss] text\n" for each transcript row that overlaps [start, end), by start time.
std::expected<std::string, std::string> gather_clip_text(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id,
                                                         std::int64_t start_ms, std::int64_t end_ms);

// Blocking: waits while FFmpeg cuts the excerpt; holds no connection meanwhile.
std::expected<Clip, std::string> create_clip(InterfaceLanguage language, audio::FfmpegLocation& ffmpeg_at,
                                             database::ConnectionPool& pool, const NewClip& clip);
// By start, then creation.
std::expected<std::vector<Clip>, std::string> list_clips(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view meeting_id);
// The excerpt and its text file first (failures ignored), then the row.
std::expected<void, std::string> delete_clip(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id);

// Shows the clip's audio file selected in the file manager (its ShowItems over the session bus),
// else opens the folder that holds it.
std::expected<void, std::string> reveal_clip(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id,
                                             platform::Opener& opener);

}  // namespace tovrinax::collab_local
