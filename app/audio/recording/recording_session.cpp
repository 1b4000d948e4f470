/*
 * Keeps the one running recording's manager together with the marks of its start and stop, and
 * answers status questions from them. A stop passes through `begin_stop`, `end` and `finish_stop`
 * in that order; between the last two no manager is held, yet `begin` still refuses. The live-line
 * saver and the waiting place have mutexes of their own, while the storage trouble and the
 * counters are atomics read without a lock. The pause, time and folder queries go through
 * `with_live_manager`, so from `begin_stop` on they answer as if nothing were being recorded.
 */
#include "audio/recording/recording_session.hpp"

#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tovrinax::audio {
namespace fs = std::filesystem;

std::shared_ptr<RecordingSession> shared_session(App& app) {
  // The load guard finds the one session as the recording it watches.
  auto session = app.state().get_or_make<RecordingSession>();
  (void)app.state().manage(std::static_pointer_cast<machine_profile::RecordingLoad>(session));
  return session;
}

// Answers a copy, so a caller can go on using the functions in it without holding on to the
// registered object.
RecordingServices services_of(App& app) {
  RecordingServices services;
  if (auto registered = app.state().try_get<RecordingServices>()) services = *registered;
  return services;
}

RecordingSession::RecordingSession() = default;
RecordingSession::~RecordingSession() = default;

bool RecordingSession::is_recording() const {
  std::lock_guard lock(mutex_);
  return manager_ != nullptr;
}

// Each call with a trouble stamps the current time anew, so "since" is the time of the latest such
// call.
void RecordingSession::set_storage_failing(std::optional<FailureKind> trouble) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // -1 means no trouble, because 0 may be a valid `FailureKind`; `storage_trouble` therefore tests
  // for a negative number and not for zero.
  storage_trouble_ = trouble ? static_cast<int>(*trouble) : -1;
  storage_failing_since_ms_ = trouble ? now.count() : 0;
}

std::optional<FailureKind> RecordingSession::storage_trouble() const {
  auto trouble = storage_trouble_.load();
  if (trouble < 0) return std::nullopt;
  return static_cast<FailureKind>(trouble);
}

// A path cannot be an atomic as the storage trouble is, so it has a small mutex of its own and
// never contends with the session's lock.
void RecordingSession::set_audio_waits_in(std::optional<std::filesystem::path> place) {
  std::lock_guard lock(place_mutex_);
  audio_waits_in_ = std::move(place);
}

std::optional<std::filesystem::path> RecordingSession::audio_waits_in() const {
  std::lock_guard lock(place_mutex_);
  return audio_waits_in_;
}

std::optional<std::chrono::system_clock::time_point> RecordingSession::storage_failing_since() const {
  auto since = storage_failing_since_ms_.load();
  if (since == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(since));
}

bool RecordingSession::stop_in_progress() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// The check and the handover happen under one lock, so of two starts arriving together only one
// succeeds. The pointer comes by reference and is moved from only after the check, which is what
// leaves a refused manager with its caller.
bool RecordingSession::begin(std::unique_ptr<RecordingManager>& manager) {
  std::lock_guard lock(mutex_);
  // `stopping_` is tested too because after `end` the manager is already null while the stop is
  // still finishing.
  if (manager_ || stopping_) return false;
  manager_ = std::move(manager);
  transcription_backlog_ = 0;
  return true;
}

std::expected<std::shared_ptr<RecordingManager>, StopRecordingOutcome> RecordingSession::begin_stop(const RecordingState* only) {
  std::lock_guard lock(mutex_);
  // Comes before the `stopping_` test, so a stop meant for one recording is never answered with
  // another's state. After `end` but before `finish_stop`, a call with `only` gets not_active,
  // while one without it gets already_stopping.
  if (only && (!manager_ || manager_->recording_state.get() != only)) return std::unexpected(StopRecordingOutcome::not_active);
  if (stopping_) return std::unexpected(StopRecordingOutcome::already_stopping);
  if (!manager_) return std::unexpected(StopRecordingOutcome::not_active);
  stopping_ = true;
  // The caller shares ownership, so the manager stays alive for the stop even after `end` drops
  // the session's pointer.
  return manager_;
}

void RecordingSession::end() {
  // Declared outside the locked block so that, if this is the last owner, the manager is destroyed
  // after the mutex is released. Its destructor then cannot hold up or deadlock with users of the
  // session's lock.
  std::shared_ptr<RecordingManager> released;
  {
    std::lock_guard lock(mutex_);
    released = std::exchange(manager_, nullptr);
  }
  // The running recording's trouble with its files ends with it: what a stopped one still holds
  // is told as that recording's (held audio), never as "since" a time of a recording gone.
  set_storage_failing(std::nullopt);
  set_audio_waits_in(std::nullopt);
}

// Takes the manager as well, which covers a stop that did not get as far as `end`; after `end`
// there is nothing left to take. Until this runs, `begin` refuses and waiters keep waiting, so
// every successful `begin_stop` needs it.
void RecordingSession::finish_stop() {
  std::shared_ptr<RecordingManager> released;
  {
    std::lock_guard lock(mutex_);
    released = std::exchange(manager_, nullptr);
    stopping_ = false;
  }
  stop_finished_.notify_all();
}

bool RecordingSession::wait_for_running_stop(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  // The condition is checked before any waiting, so this returns true at once when no stop runs.
  // The mutex is released during the wait, which lets `finish_stop` take it.
  return stop_finished_.wait_for(lock, limit, [this] { return !stopping_; });
}

void RecordingSession::set_transcription_task(TranscriptionTask task) {
  std::lock_guard lock(mutex_);
  transcription_task_ = std::move(task);
}

std::optional<TranscriptionTask> RecordingSession::take_transcription_task() {
  std::lock_guard lock(mutex_);
  return std::exchange(transcription_task_, std::nullopt);
}

// Waits for a line that is just being added, since `keep_transcript_update` holds the same mutex
// throughout its call to the saver.
void RecordingSession::set_transcript_saver(const std::shared_ptr<RecordingSaver>& saver) {
  std::lock_guard lock(transcript_saver_mutex_);
  transcript_saver_ = saver;
}

void RecordingSession::keep_transcript_update(const TranscriptUpdate& update) {
  std::lock_guard lock(transcript_saver_mutex_);
  // The session holds the saver only weakly: a line arriving when none is set, or after it was
  // destroyed, is dropped here without an error.
  if (auto saver = transcript_saver_.lock()) saver->add_transcript_update(update);
}

void RecordingSession::note_live_transcription_skipped() {
  std::lock_guard lock(transcript_saver_mutex_);
  if (auto saver = transcript_saver_.lock()) saver->note_live_transcription_skipped();
}

void RecordingSession::set_lock_path(fs::path path) {
  std::lock_guard lock(mutex_);
  lock_path_ = std::move(path);
}

std::optional<fs::path> RecordingSession::lock_path() const {
  std::lock_guard lock(mutex_);
  return lock_path_;
}

// The mark is a flag and not a count: with two marks alive, the first one destroyed would clear it
// for both.
RecordingSession::StartMark::StartMark(RecordingSession& session) : session_(session) {
  std::lock_guard lock(session_.mutex_);
  session_.start_running_ = true;
}

// Being a destructor, this also clears the mark when a start returns early or throws, so a waiting
// stop is woken in those cases too.
RecordingSession::StartMark::~StartMark() {
  {
    std::lock_guard lock(session_.mutex_);
    session_.start_running_ = false;
  }
  session_.start_finished_.notify_all();
}

bool RecordingSession::wait_for_running_start(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return start_finished_.wait_for(lock, limit, [this] { return !start_running_; });
}

bool RecordingSession::idle() const {
  std::lock_guard lock(mutex_);
  // `stopping_` is not looked at, so this is already true between `end` and `finish_stop`.
  return !start_running_ && !manager_;
}

void RecordingSession::continue_sequence_from(std::uint64_t base) {
  auto next = next_sequence_id_.load();
  // Only ever raises the counter: at 12, a base of 40 makes it 40 and a base of 5 leaves it at 12.
  // A failed exchange reloads `next`, so numbers taken meanwhile by `take_sequence_id` are seen
  // and never handed out again.
  while (next < base && !next_sequence_id_.compare_exchange_weak(next, base)) {
  }
}

float RecordingSession::level() const {
  std::lock_guard lock(mutex_);
  // Reads `manager_` directly, because `with_live_manager` would give null during a stop.
  return manager_ ? manager_->saver->level() : 0.0f;
}

std::uint32_t RecordingSession::checkpoint_count() const {
  std::lock_guard lock(mutex_);
  auto saver = manager_ ? manager_->saver->incremental_saver() : nullptr;
  return saver ? checkpoint_count_unless_busy(*saver) : 0;
}

// The shared pointer is gone after this line; the reference stays valid because the app's state
// keeps the session.
RecordingSession& recording_session(App& app) { return *shared_session(app); }

bool is_recording(App& app) { return recording_session(app).is_recording(); }

void publish_transcript_update(App& app, const TranscriptUpdate& update) {
  app.events().emit<"transcript-update">(update);
  recording_session(app).keep_transcript_update(update);
}

RecordingChoices recording_choices_of(const RecordingPreferences& preferences) {
  RecordingChoices choices;
  choices.save_folder = preferences.save_folder;
  choices.auto_save = preferences.auto_save;
  choices.preferred_mic_device = preferences.preferred_mic_device;
  choices.preferred_system_device = preferences.preferred_system_device;
  choices.meeting_mode_default = preferences.meeting_mode_default;
  choices.echo_guard = preferences.echo_guard;
  choices.save_source_tracks = preferences.save_source_tracks;
  choices.record_only = preferences.record_only;
  // Index 0 is the microphone's version, index 1 the system audio's.
  choices.mic_selection_version = preferences.device_selection_version[0];
  choices.system_selection_version = preferences.device_selection_version[1];
  choices.legacy_mic_device = preferences.legacy_mic_device;
  choices.legacy_system_device = preferences.legacy_system_device;
  choices.mic_choice_unresolved = preferences.mic_choice_unresolved;
  choices.system_choice_unresolved = preferences.system_choice_unresolved;
  return choices;
}

ActiveRecordingsFolder recordings_folder_of(InterfaceLanguage language, const RecordingChoices& choices, bool release_candidate) {
  // A folder name of nothing but whitespace counts as none and leads to the default folder.
  auto folder = trim_whitespace(choices.save_folder);
  return active_recordings_folder(language, folder.empty() ? std::nullopt : std::optional(fs::path(std::string(folder))),
                                  release_candidate);
}

std::string format_default_meeting_title(const std::tm& local) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int hour = local.tm_hour % 12;
  // Hours 0 and 12 both leave remainder 0 and are shown as 12: midnight is "12:00am", noon
  // "12:00pm".
  if (hour == 0) hour = 12;
  // `tm_mon` counts from 0 and `tm_year` from 1900, so 0 and 125 give "Jan" and 2025.
  return fmt::format("{}-{}-{} {}:{:02}{}", local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900, hour,
                     local.tm_min, local.tm_hour >= 12 ? "pm" : "am");
}

bool is_session_live(App& app, const std::shared_ptr<RecordingState>& state) {
  // Compares the pointers themselves. The answer holds only for the moment of the lock; a stop may
  // begin right after it.
  return recording_session(app).with_live_manager(
      [&](RecordingManager* manager) { return manager && manager->recording_state == state; });
}

bool is_recording_paused_flag(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    return recording_manager && recording_manager->recording_state->is_paused.load();
  });
}

double current_recording_seconds(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    if (!recording_manager) return 0.0;
    return active_recording_seconds(*recording_manager->recording_state).value_or(0.0);
  });
}

std::optional<std::string> current_meeting_folder(App& app) {
  auto folder = recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    // The folder is copied out under the lock, so the text conversion below runs without holding
    // it.
    return recording_manager ? recording_manager->saver->meeting_folder() : std::nullopt;
  });
  if (!folder) return std::nullopt;
  return utf8_lossy(folder->string());
}

namespace {
RecordingClock recording_clock(bool recording, RecordingManager* recording_manager) {
  RecordingClock clock{.is_recording = recording};
  // Without a manager only `is_recording` carries information: the optional durations stay empty
  // and the pause total stays 0.
  if (!recording_manager) return clock;
  auto& recording_state = *recording_manager->recording_state;
  clock.is_paused = recording_state.is_paused.load();
  // Uses the pause flag read just above instead of reading it again, so a clock never shows both
  // active and paused.
  clock.is_active = recording_state.is_recording.load() && !clock.is_paused;
  clock.recording_duration = recording_elapsed_seconds(recording_state);
  clock.active_duration = active_recording_seconds(recording_state);
  clock.total_pause_duration = total_pause_seconds(recording_state);
  clock.current_pause_duration = current_pause_seconds(recording_state);
  return clock;
}
}  // namespace

RecordingClock get_recording_state(App& app) {
  auto& session = recording_session(app);
  // Read before `with_live_manager`, since `is_recording` takes the same non-recursive mutex and
  // would deadlock inside the callback. While a stop runs, the clock therefore says recording but
  // has no durations.
  bool recording = session.is_recording();
  return session.with_live_manager([&](RecordingManager* recording_manager) { return recording_clock(recording, recording_manager); });
}

}  // namespace tovrinax::audio
