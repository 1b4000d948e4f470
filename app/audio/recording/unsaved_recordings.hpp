// Recordings that never became meetings. A recording's folder, not the recording lock, is the
// trace that outlives every way a recording can end: stopped while no page was open, stopped by
// a program that ended before a page saved it, cut off by a crash, or left behind when a later
// recording's lock replaced its own. Every folder in the recording roots (and the one the lock
// names) that holds a recording's audio and that no meeting names is offered by the pages for
// recovery, with the lines the recording saved in it, until it is recovered or let go.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

struct UnsavedRecording {
  std::string folder;
  std::optional<std::string> title;       // the meeting name the recording was started with
  std::optional<std::string> started_at;  // RFC 3339, from "metadata.json"
  std::string last_updated;               // RFC 3339 in UTC: the last write into the folder
};

constexpr auto record_layout(std::type_identity<UnsavedRecording>) {
  using U = UnsavedRecording;
  return record<U>("UnsavedRecording", field<&U::folder>("folder"), field<&U::title>("title"),
                   field<&U::started_at>("startedAt"), field<&U::last_updated>("lastUpdated"));
}

// The file a folder gets when the user lets its recording go in the recovery dialog: the audio
// stays where it is, and the folder is not offered again.
inline constexpr std::string_view let_go_file_name = ".not-recovered";

// The folders offered, oldest first. The folder of the running (or stopping) recording is never
// among them; without an open library nothing is offered (no meeting could be told apart).
std::vector<UnsavedRecording> find_unsaved_recordings(App& app);

// The lines a new meeting's recording saved in its folder ("transcripts.json"), in the form the
// pages keep live lines in: id, text, timestamp, sequence_id, the three times, confidence,
// speaker_key and original_text.
Json saved_recording_lines(const std::filesystem::path& folder);

// `recording_folders_unsaved`, `recording_folder_lines` (the saved lines and the meeting that
// names the folder, if one does by now) and `recording_folder_let_go`.
void register_unsaved_recording_commands(CommandTable& table);

}  // namespace tovrinax::audio
