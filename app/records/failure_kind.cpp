/*
 * Translates failure kinds to and from their text codes and takes apart the texts in which
 * failures travel. One table serves both directions, so a code written by failure_code reads back
 * as the same kind. said_failure builds on read_failure_text and copies its views into owned
 * strings, so its result may outlive the text passed in.
 */
#include "records/failure_kind.hpp"

#include <array>
#include <utility>

namespace tovrinax {
namespace {

// One row per enumerator, and the size must equal the number of rows. A kind without a row would
// be written as "unexpected"; a size too large would add filler pairs of the first kind with an
// empty code, so that "|text" would read as offline.
constexpr std::array<std::pair<FailureKind, std::string_view>, 32> codes{{
    {FailureKind::offline, "offline"},
    {FailureKind::no_network, "noNetwork"},
    {FailureKind::name_not_resolved, "nameNotResolved"},
    {FailureKind::refused, "refused"},
    {FailureKind::connection_lost, "connectionLost"},
    {FailureKind::redirect_refused, "redirectRefused"},
    {FailureKind::server_error, "serverError"},
    {FailureKind::not_offered, "notOffered"},
    {FailureKind::disk_full, "diskFull"},
    {FailureKind::no_permission, "noPermission"},
    {FailureKind::read_only, "readOnly"},
    {FailureKind::folder_missing, "folderMissing"},
    {FailureKind::not_a_folder, "notAFolder"},
    {FailureKind::digest_mismatch, "digestMismatch"},
    {FailureKind::file_damaged, "fileDamaged"},
    {FailureKind::busy_library, "busyLibrary"},
    {FailureKind::library_failed, "libraryFailed"},
    {FailureKind::not_audio, "notAudio"},
    {FailureKind::too_long, "tooLong"},
    {FailureKind::bad_value, "badValue"},
    {FailureKind::meeting_missing, "meetingMissing"},
    {FailureKind::ffmpeg_missing, "ffmpegMissing"},
    {FailureKind::no_summary, "noSummary"},
    {FailureKind::already_recording, "alreadyRecording"},
    {FailureKind::retranscription_running, "retranscriptionRunning"},
    {FailureKind::microphone_failed, "microphoneFailed"},
    {FailureKind::system_audio_failed, "systemAudioFailed"},
    {FailureKind::not_chat, "notChat"},
    {FailureKind::speaker_model_missing, "speakerModelMissing"},
    {FailureKind::disk_failed, "diskFailed"},
    {FailureKind::file_unreadable, "fileUnreadable"},
    {FailureKind::unexpected, "unexpected"},
}};

}  // namespace

std::string_view failure_code(FailureKind kind) {
  for (const auto& [each, code] : codes)
    if (each == kind) return code;
  return "unexpected";
}

std::optional<FailureKind> failure_kind_of_code(std::string_view code) {
  for (const auto& [kind, each] : codes)
    if (each == code) return kind;
  return std::nullopt;
}

std::optional<TravellingFailure> read_failure_text(std::string_view text) {
  // The first bar ends the code, so the sentence may hold bars itself: "refused|a|b" gives the
  // sentence "a|b".
  auto bar = text.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  auto code = text.substr(0, bar);
  std::string_view detail;
  // The colon is sought only before the bar: "tooLong:9000/8192|Text" gives the code "tooLong" and
  // the detail "9000/8192", while a colon in the sentence stays there.
  if (auto colon = code.find(':'); colon != std::string_view::npos) {
    detail = code.substr(colon + 1);
    code = code.substr(0, colon);
  }
  auto kind = failure_kind_of_code(code);
  // Codes match exactly, so ordinary text that happens to hold a bar, such as "a | b", is not
  // taken for a failure.
  if (!kind) return std::nullopt;
  // Sentence and detail are views into `text`, which must outlive them.
  return TravellingFailure{*kind, text.substr(bar + 1), detail};
}

SaidFailure said_failure(std::string_view text) {
  auto told = read_failure_text(text);
  if (!told) return {std::string(text), std::nullopt, std::nullopt};
  return {std::string(told->sentence), std::string(failure_code(told->kind)),
          told->detail.empty() ? std::nullopt : std::optional(std::string(told->detail))};
}

}  // namespace tovrinax
