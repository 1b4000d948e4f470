// The kinds of failure a user is told about, and the text "<code>|<sentence>" in which a failure
// travels and is kept (a command's error, an event's "error", a stored status, a value inside a
// stored message). The desktop program words the kinds (`core/failure.hpp`, `text/failure.hpp`);
// tovrinax-mcp, which reads the stored texts but links nothing of the App, reads them with the
// same codes from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

enum class FailureKind {
  offline,            // the program's Offline mode is on
  no_network,         // this computer has no route to the server
  name_not_resolved,  // the server's name could not be looked up
  refused,            // the server refused the connection
  connection_lost,    // the connection broke off or took too long
  redirect_refused,   // the server sent the request on where the program does not follow (a loop, to plain http, …)
  server_error,       // the server answered with an error status ({status})
  not_offered,        // this version cannot get the file
  disk_full,          // no space left on the disk
  no_permission,      // the program may not write there
  read_only,          // the disk is read-only
  folder_missing,     // a folder on the path does not exist (its disk removed, …)
  not_a_folder,       // a file stands where a folder should be
  digest_mismatch,    // a downloaded file did not match its published checksum
  file_damaged,       // a file is damaged or incomplete
  busy_library,       // the meeting library is busy with another writer
  library_failed,     // the meeting library could not do it otherwise
  not_audio,          // a file holds no audio that can be read
  too_long,           // the text is longer than the model reads ({limit})
  bad_value,          // a value could not be read (a number out of range, …)
  meeting_missing,    // the meeting named is not in the library (deleted for good)
  ffmpeg_missing,     // FFmpeg, which saves and converts the audio, is not installed
  no_summary,         // the model gave back its instructions instead of a summary
  already_recording,  // a recording runs already (or is being stopped), so another cannot start
  retranscription_running,  // a retranscription (one meeting's or a batch) runs already, so another cannot start
  microphone_failed,  // no stream could be opened at a recording's start, the microphone's among them
  system_audio_failed,  // the computer's sound, the one source asked for at a recording's start, could not be opened
  not_chat,           // the model writes no answer a token after the other (an encoder model such as T5, an embedding model)
  speaker_model_missing,  // a speaker recognition model is not in the models folder (never downloaded, or removed)
  disk_failed,        // the disk could not read or write a file (an input/output error: a failing disk, a share gone away)
  file_unreadable,    // a file the user gave could not be read (an input/output error reading it: its disk or share no longer answers, a damaged medium)
  unexpected,         // a fault of the program itself
};

// The code a page knows the kind by: "noNetwork", "busyLibrary", …
std::string_view failure_code(FailureKind kind);
std::optional<FailureKind> failure_kind_of_code(std::string_view code);

// The kind and the sentence of a failure text "<code>|<sentence>", or "<code>:<detail>|<sentence>"
// where the kind carries figures for the program itself (a text too long for the model:
// "tooLong:<the prompt's tokens>/<the model's context>|…"); nothing for any other text.
struct TravellingFailure {
  FailureKind kind;
  std::string_view sentence;
  std::string_view detail;
};
std::optional<TravellingFailure> read_failure_text(std::string_view text);

// A failure text as the pages are given it, in a command's answer or an event: its sentence, and
// for a known kind its code and the figures it carries beside it; any other text whole, alone.
struct SaidFailure {
  std::string sentence;
  std::optional<std::string> kind;
  std::optional<std::string> detail;
};
SaidFailure said_failure(std::string_view text);

}  // namespace tovrinax
