// Steps that audio import, retranscription and the batch-import worker share: the transcript
// file of a meeting folder, cutting long speech at quiet places, their progress events, and the
// lock that orders a recording start against unloading the speech model.
#pragma once

#include "audio/pipeline/vad.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"
#include "records/transcript_segment.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// Writes "transcripts.json" of a meeting folder from its transcript rows, in order, through
// ".transcripts.json.tmp" (flushed to the disk before it replaces the old file).
std::expected<void, std::string> write_transcripts_file(const std::filesystem::path& meeting_folder,
                                                        const std::vector<tovrinax::TranscriptSegment>& rows);

// Cuts a segment longer than `max_samples` into pieces of about that size, each ending at the
// quietest 100 ms within about 3 s of its target length (or a second past the target when nothing
// there is quiet). Pieces never overlap, and their times follow the samples they hold.
std::vector<SpeechSegment> find_silence_split(const SpeechSegment& segment, std::size_t max_samples);

// How far an imported file is: "import-progress", or "batch-import-file-progress" while the
// App's running import is a batch job's.
struct ImportProgress {
  std::string stage;
  std::uint32_t percentage = 0;
  std::string message;
};
constexpr auto record_layout(std::type_identity<ImportProgress>) {
  using I = ImportProgress;
  return record<I>("ImportProgress", field<&I::stage>("stage"), field<&I::percentage>("progress_percentage"),
                   field<&I::message>("message"));
}
void emit_import_progress(App& app, const std::string& stage, std::uint32_t percentage, const std::string& message);

// "retranscription-progress" of one meeting.
struct RetranscriptionProgress {
  std::string meeting_id;
  std::string stage;
  std::uint32_t percentage = 0;
  std::string message;
};
constexpr auto record_layout(std::type_identity<RetranscriptionProgress>) {
  using R = RetranscriptionProgress;
  return record<R>("RetranscriptionProgress", field<&R::meeting_id>("meeting_id"), field<&R::stage>("stage"),
                   field<&R::percentage>("progress_percentage"), field<&R::message>("message"));
}
void emit_retranscription_progress(App& app, const RetranscriptionProgress& progress);

// The held speech-engine lock; released when dropped, on whichever thread that happens.
class SpeechEngineGuard {
 public:
  explicit SpeechEngineGuard(std::binary_semaphore& lock) : lock_(&lock) {}
  SpeechEngineGuard(SpeechEngineGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  SpeechEngineGuard& operator=(SpeechEngineGuard&&) = delete;
  ~SpeechEngineGuard() {
    if (lock_) lock_->release();
  }

 private:
  std::binary_semaphore* lock_;
};

// Waits for the App's speech-engine lock (`SPEECH_ENGINE_LOCK`, one per App, made on first use)
// and hands out its guard; the guard must not outlive the App.
SpeechEngineGuard acquire_speech_engine_slot(App& app);

}  // namespace tovrinax::audio

namespace tovrinax {
template <> struct EventPayload<"import-progress"> : Carries<audio::ImportProgress> {};
template <> struct EventPayload<"batch-import-file-progress"> : Carries<audio::ImportProgress> {};
template <> struct EventPayload<"retranscription-progress"> : Carries<audio::RetranscriptionProgress> {};
}  // namespace tovrinax
