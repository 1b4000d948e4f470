// Recordings that never became meetings. A recording's folder, not the recording lock, is the
// trace that outlives every way a recording can end: stopped while no page was open, stopped by
// a program that ended before a page saved it, cut off by a crash, or left behind when a later
// recording's lock replaced its own. Every folder in the recording roots (and the one the lock
// names) that holds a recording's audio, that no meeting names and that no import still fills is
// offered by the pages for recovery, with the lines the recording saved in it, until it is
// recovered or let go; so is a meeting's folder while a recording that continued the meeting is
// not appended to it.
#pragma once

#include "audio/recording/incremental_saver.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
namespace database {
class ConnectionPool;
}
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

// The file a new meeting folder holds while an import (of an audio file or of a meeting package)
// writes it, taken away once its meeting is saved; its first line is the identifier of the program
// that runs the import, a second one the title of an audio file's meeting.
inline constexpr std::string_view importing_file_name = ".importing";
std::string importing_mark(std::string_view program, std::string_view title);

// A new meeting folder for an import to fill, made so that no instant of a kill leaves a folder the
// next start keeps without a meeting: it is made under a hidden name of this program's (removed at
// start, whatever it holds), marked with `mark` (`importing_mark`), and only then moved to the first free of
// `name(1)`, `name(2)`, ... `name(1000)`, never replacing anything there. On a failure nothing of it
// stays.
struct ImportFolderFailure {
  std::string_view what;  // the step that failed, for the log: "cannot make the meeting folder", ...
  std::filesystem::path where;
  int error = 0;  // the system's error number; EEXIST when every name was taken
};
std::expected<std::filesystem::path, ImportFolderFailure> make_import_folder(
    const std::filesystem::path& recordings, std::string_view program, std::string_view mark,
    const std::function<std::string(int attempt)>& name);
// Such a failure as the user reads it, in `language`: every name taken in the recordings folder,
// or the kind the system's error number tells ("diskFull|...", "folderMissing|..."). The system's
// own words are for the caller's log.
std::string import_folder_failure_text(InterfaceLanguage language, const std::filesystem::path& recordings,
                                       const ImportFolderFailure& failure);

// Its steps, each of which leaves a folder that `remove_unfinished_imports` removes when the
// program is killed after it: the hidden folder made, the mark written into a folder, the folder
// moved to its name.
std::expected<std::filesystem::path, ImportFolderFailure> begin_import_folder(const std::filesystem::path& recordings,
                                                                             std::string_view program);
std::expected<void, ImportFolderFailure> mark_import_folder(const std::filesystem::path& folder, std::string_view mark);
std::expected<std::filesystem::path, ImportFolderFailure> place_import_folder(
    const std::filesystem::path& folder, const std::filesystem::path& recordings,
    const std::function<std::string(int attempt)>& name);

// Removes the meeting folders of imports ended by a crash or a kill (marked as being imported by
// this program and named by no meeting, or still under the hidden name they are made with), with
// the audio in them, and unmarks those whose meeting was saved. Run at start, before any import can
// begin. The titles of the audio files' imports it removed wait for the pages
// (`unfinished_imports_take`).
void remove_unfinished_imports(App& app);

// An import a crash or a kill ended, as the pages are told of it at the next start: an audio
// file's ("audio", nothing of it kept, by the title of its meeting), or a meeting package's
// ("package", by the package's file name, with how many of its meetings are in the library and
// the file and policy to import it again with).
struct UnfinishedImport {
  std::string kind;
  std::string title;
  std::optional<std::string> path;
  std::optional<std::string> policy;
  std::optional<std::uint64_t> imported;
  std::optional<std::uint64_t> total;
};

constexpr auto record_layout(std::type_identity<UnfinishedImport>) {
  using U = UnfinishedImport;
  return record<U>("UnfinishedImport", field<&U::kind>("kind"), field<&U::title>("title"), field<&U::path>("path"),
                   field<&U::policy>("policy"), field<&U::imported>("imported"), field<&U::total>("total"));
}

// Keeps an unfinished import for the pages, which take them once (`unfinished_imports_take`).
void keep_unfinished_import(App& app, UnfinishedImport unfinished);

// The meetings by the recording folder each names (trashed ones too), and the meeting a folder
// belongs to, whichever of its spellings the meeting stored.
using FolderOwners = std::unordered_map<std::string, std::string>;
FolderOwners meetings_by_folder(database::ConnectionPool& pool);
std::optional<std::string> owner_of(const FolderOwners& owners, const std::filesystem::path& folder);

// The folders offered, oldest first. The folder of the recording that starts, runs or is being
// stopped is never among them; without an open library nothing is offered (no meeting could be
// told apart).
std::vector<UnsavedRecording> find_unsaved_recordings(App& app);

// One line a new meeting's recording saved in its folder ("transcripts.json"), in the form the
// pages keep live lines in; the confidence widened as the file has it.
struct SavedRecordingLine {
  std::string id;
  std::string text;
  std::string timestamp;
  std::uint64_t sequence_id = 0;
  double audio_start_time = 0.0;
  double audio_end_time = 0.0;
  double duration = 0.0;
  double confidence = 0.0;
  std::optional<std::string> speaker_key;
  std::optional<std::string> original_text;
};

constexpr auto record_layout(std::type_identity<SavedRecordingLine>) {
  using L = SavedRecordingLine;
  return record<L>("SavedRecordingLine", field<&L::id>("id"), field<&L::text>("text"),
                   field<&L::timestamp>("timestamp"), field<&L::sequence_id>("sequence_id"),
                   field<&L::audio_start_time>("audio_start_time"), field<&L::audio_end_time>("audio_end_time"),
                   field<&L::duration>("duration"), field<&L::confidence>("confidence"),
                   field<&L::speaker_key>("speaker_key"), field<&L::original_text>("original_text").omitted_when_absent());
}

// The lines saved in a recording's folder and the meeting that holds the folder, once one does.
struct RecordingFolderLines {
  std::optional<std::string> meeting_id;
  std::vector<SavedRecordingLine> lines;
};

constexpr auto record_layout(std::type_identity<RecordingFolderLines>) {
  using L = RecordingFolderLines;
  return record<L>("RecordingFolderLines", field<&L::meeting_id>("meetingId"), field<&L::lines>("lines"));
}

// The lines of part `part_index` ("transcripts.json" for the first, "transcripts_part{n}.json" after).
std::vector<SavedRecordingLine> saved_recording_lines(const std::filesystem::path& folder, std::uint32_t part_index = 1);

// The part that a recording in a meeting's folder added to an earlier meeting, while that meeting
// does not hold it yet: a continued recording cut off by a crash, or stopped while no page was
// open to append it. The folder's checkpoints say which part it is, else the recording lock of its
// run; none for a folder whose recording was a new meeting, whose part is appended or that the
// user let go.
std::optional<CheckpointPartInfo> unsaved_continued_part(database::ConnectionPool& pool,
                                                         const std::filesystem::path& folder,
                                                         const std::optional<std::filesystem::path>& lock_path);

// The sentence that refuses a page's command on `folder` as a recording's folder, none for one of
// the program's own: a folder inside one of the recordings roots, or the one the recording lock
// names. Nothing is read from or removed in any other folder a page names.
std::optional<std::string> foreign_recording_folder(App& app, const std::filesystem::path& folder);

// `recording_folders_unsaved`, `recording_folder_lines` (the saved lines and the meeting that
// names the folder, if one does by now) and `recording_folder_let_go`.
void register_unsaved_recording_commands(CommandTable& table);

}  // namespace tovrinax::audio
