// Transcribing an existing meeting again from its audio file, for one meeting or a list of them
// one after another. The user's marker lines ("★ ", "■ ", "● ") stay; every other transcript row
// and the meeting's speakers are replaced in one transaction. One run at a time in an App (its
// `audio::FileJobs::RETRANSCRIPTION_IN_PROGRESS`).
#pragma once

#include "audio_import/import.hpp"
#include "audio_import/speech_run.hpp"
#include "core/event_names.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio_import {

struct RetranscriptionRequest {
  std::string meeting_id;
  std::string folder;
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  // Only the audio after the meeting's lines, the last of which ends here: the new lines join the
  // meeting's, whose lines and speakers all stay (a recovered recording whose last lines were
  // never converted; see pieces_after_kept_lines).
  std::optional<double> from_seconds;
};

struct RetranscriptionOutcome {
  std::string meeting_id;
  std::uint64_t segments_count = 0;
  double duration_seconds = 0;
  std::optional<std::string> language;
};
// The payload of "retranscription-complete": keys in byte order.
struct RetranscriptionComplete {
  std::optional<double> duration_seconds;
  std::optional<std::string> language;
  std::string meeting_id;
  std::uint64_t segments_count = 0;
};
constexpr auto record_layout(std::type_identity<RetranscriptionComplete>) {
  using R = RetranscriptionComplete;
  return record<R>("RetranscriptionComplete", field<&R::duration_seconds>("duration_seconds"),
                   field<&R::language>("language"), field<&R::meeting_id>("meeting_id"),
                   field<&R::segments_count>("segments_count"));
}
RetranscriptionComplete retranscription_complete_payload(const RetranscriptionOutcome& outcome);

// A retranscription that failed: "retranscription-error".
struct RetranscriptionFailure {
  std::string meeting_id;
  std::string error;
};
constexpr auto record_layout(std::type_identity<RetranscriptionFailure>) {
  return record<RetranscriptionFailure>("RetranscriptionFailure", field<&RetranscriptionFailure::meeting_id>("meeting_id"),
                                        field<&RetranscriptionFailure::error>("error"));
}

// The audio to transcribe: the current combined audio of a multi-part meeting, else the first of
// the usual names, else the first audio file of the listing; "No audio file found in: {}".
std::expected<std::filesystem::path, std::string> find_retranscription_audio(const std::filesystem::path& folder);

// The audio a run transcribes for the meeting in `folder`. A meeting recorded in parts is heard
// whole: when its combined audio no longer matches the parts it is built again first, and when it
// cannot be built the run is refused in the App's interface language rather than take one part
// alone, whose times count from 0 and whose run would drop the other parts' lines. Blocking.
std::expected<std::filesystem::path, std::string> retranscription_audio(App& app, const std::string& meeting_id,
                                                                        const std::filesystem::path& folder);

// Records the new duration and time in "metadata.json" (created when missing), keys sorted,
// through ".metadata.json.tmp" and a rename.
std::expected<void, std::string> update_metadata_after_retranscription(const std::filesystem::path& folder,
                                                                       const std::string& meeting_id,
                                                                       double duration_seconds,
                                                                       const std::string& audio_file);

// The audio after a recovered recording's kept lines, `kept_end_seconds` being the end of the
// last. A live line ends 400 ms after its last speech (the detector's pad), and on the recording's
// track, where both sources are mixed, the next speaker may already talk there: the pieces are
// taken from the end of that speech on, a piece that began earlier cut at the sample its own times
// put there. A source heard on its own (`own_source`) goes on from the end of its own last line:
// its next words come only after a pause longer than the pad, and what the pad holds is no more
// than the end of the kept words, which whisper would hear as words never said ("Thank you.").
std::vector<SpeechPiece> pieces_after_kept_lines(std::vector<SpeechPiece> pieces, double kept_end_seconds,
                                                 bool own_source = false);

// The microphone's lines (speaker key "mic") that say what the computer's sound said at the same
// time, in a line of `lines` or of `kept` (the meeting's kept lines of that sound), go: the sound
// heard again through the room, which the live road drops too.
void drop_echoed_lines(std::vector<TranscribedLine>& lines, const std::vector<TranscribedLine>& kept);

// The first new line, when it begins before the kept lines end, loses the words (three at most)
// that repeat the last ones of `kept_text`, the last kept line: a line cut inside speech that
// never paused ends on a word the new one hears again. A line of nothing but those words goes.
void drop_words_heard_twice(std::string_view kept_text, double kept_end_seconds, std::vector<TranscriptSegment>& rows);

// The rows of a run written to the meeting in one transaction: they replace every row of the
// meeting but the marker lines and the lines of a part recorded without audio (silence in the
// combined audio, so nothing could give them back), and the speakers go; `added`: they join the
// meeting's rows instead. A delete that meets a transcript index out of step with the lines sets
// the indexes aside for the builder and is refused as the library's failure, in the interface
// language: tried again, it succeeds. Blocking.
std::expected<void, std::string> store_retranscribed_rows(App& app, const std::string& meeting_id,
                                                          const std::vector<TranscriptSegment>& rows, bool added);

// The one retranscription that may run in the App (`audio::FileJobs::RETRANSCRIPTION_IN_PROGRESS`).
std::optional<RunClaim> take_retranscription_claim(App& app);

// The run once its caller holds the claim (the start command claims before it answers, so that of
// two quick starts only one is answered "Retranscription started"): runs, releases the engine,
// emits "retranscription-complete" or "retranscription-error", and frees the flag before that
// event, also when the run ends by an exception.
std::expected<RetranscriptionOutcome, std::string> run_claimed_retranscription(App& app, RetranscriptionRequest request,
                                                                               RunClaim claim);

// Claims the run (else the failure of a retranscription running already and nothing else) and runs it.
std::expected<RetranscriptionOutcome, std::string> run_retranscription(App& app, RetranscriptionRequest request);

// ---- a list of meetings, one after another ------------------------------------------------------
// One batch at a time in an App; its list and stop request are the App's (held by its state).

struct BatchItem {
  std::string meeting_id;
  std::string title;
  std::string status;  // "waiting", "running", "done", "failed", "skipped", "cancelled"
  // "no_recording" for a skipped meeting; a failed one's error, in the interface language in force
  // when the batch is read or told.
  std::optional<std::string> error;
};
constexpr auto record_layout(std::type_identity<BatchItem>) {
  return record<BatchItem>("RetranscriptionBatchItem", field<&BatchItem::meeting_id>("meeting_id"),
                           field<&BatchItem::title>("title"), field<&BatchItem::status>("status"),
                           field<&BatchItem::error>("error"));
}
// The answer of the batch commands and the payload of "retranscription-batch-updated".
struct RetranscriptionBatchState {
  bool running = false;
  std::vector<BatchItem> items;
};
constexpr auto record_layout(std::type_identity<RetranscriptionBatchState>) {
  using S = RetranscriptionBatchState;
  return record<S>("RetranscriptionBatchState", field<&S::running>("running"), field<&S::items>("items"));
}

// Reads the meetings, starts the batch task and answers the first state. Fails with "no meetings",
// the failure of a retranscription running already, "database not ready" or a database error.
// What every meeting of a batch is transcribed with; absent: the settings' choice.
struct RetranscriptionChoices {
  std::optional<std::string> language;
  std::optional<std::string> model;
  std::optional<std::string> provider;
};
std::expected<RetranscriptionBatchState, std::string> start_retranscription_batch(
    App& app, const std::vector<std::string>& meeting_ids, const RetranscriptionChoices& choices);
RetranscriptionBatchState cancel_retranscription_batch(App& app);
RetranscriptionBatchState snapshot_retranscription_batch(App& app);

}  // namespace tovrinax::audio_import

namespace tovrinax {
template <> struct EventPayload<"retranscription-complete"> : Carries<audio_import::RetranscriptionComplete> {};
template <> struct EventPayload<"retranscription-error"> : Carries<audio_import::RetranscriptionFailure> {};
template <> struct EventPayload<"retranscription-batch-updated"> : Carries<audio_import::RetranscriptionBatchState> {};
}  // namespace tovrinax
