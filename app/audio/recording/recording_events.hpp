// What a recording tells the pages while it starts, runs and stops. Their keys are snake_case, as
// the pages have always read them; a path is written as UTF-8, a byte that is none replaced.
#pragma once

#include "audio/recording/record_only.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::audio {

// "recording-started": the devices it records, by name.
struct RecordingStarted {
  std::string message;
  std::vector<std::string> devices;
  std::uint32_t workers = 0;
};
constexpr auto record_layout(std::type_identity<RecordingStarted>) {
  using R = RecordingStarted;
  return record<R>("RecordingStarted", field<&R::message>("message"), field<&R::devices>("devices"),
                   field<&R::workers>("workers"));
}

// "recording-stopped": where the recording's part went, which part of which meeting it was, and
// what could not be saved yet.
struct RecordingStopped {
  std::string message;
  std::optional<std::string> folder_path;
  std::optional<std::string> meeting_name;
  std::uint32_t part_index = 1;
  std::optional<double> offset_seconds;
  std::optional<std::string> resume_meeting_id;
  std::string part_origin;
  std::optional<std::string> part_started_at;
  // A stop whose files could not be written says so instead of passing for a save.
  std::optional<std::string> save_error;
  // With a save error: whether the audio reached its file all the same (the transcript or
  // metadata file failed); none when the recording kept no audio.
  std::optional<bool> audio_saved;
  // Audio that is only held in memory until it can be written: "recording-saved" follows once
  // it is, "recording-save-failed" when a later save fails otherwise.
  bool audio_kept = false;
  // Why it cannot be written yet (a full disk, its folder gone, ...), in the user's language.
  std::optional<std::string> audio_kept_reason;
  // Where it waits: a spare folder on the disk, none while only memory holds it.
  std::optional<std::string> audio_kept_at;
  // A recording that ended itself, its capture given up after too many audio errors: the text of
  // the last one ("recording-error"), which the pages word as why it stopped; none for a stop asked for.
  std::optional<std::string> stopped_by_audio_error;
  // The recording was heard by no speech model (record-only, from its start or switched on during
  // it): a part without lines then says it was saved without a transcript, not that speech gave none.
  bool record_only = false;
};
constexpr auto record_layout(std::type_identity<RecordingStopped>) {
  using R = RecordingStopped;
  return record<R>("RecordingStopped", field<&R::message>("message"), field<&R::folder_path>("folder_path"),
                   field<&R::meeting_name>("meeting_name"), field<&R::part_index>("part_index"),
                   field<&R::offset_seconds>("offset_seconds"), field<&R::resume_meeting_id>("resume_meeting_id"),
                   field<&R::part_origin>("part_origin"), field<&R::part_started_at>("part_started_at"),
                   field<&R::save_error>("save_error"), field<&R::audio_saved>("audio_saved"),
                   field<&R::audio_kept>("audio_kept"), field<&R::audio_kept_reason>("audio_kept_reason"),
                   field<&R::audio_kept_at>("audio_kept_at"),
                   field<&R::stopped_by_audio_error>("stopped_by_audio_error"),
                   field<&R::record_only>("record_only"));
}

// "recording-saved": a part's audio and transcript files are written.
struct RecordingSaved {
  std::string audio_file;
  std::optional<std::string> meeting_folder;
  std::optional<std::string> meeting_name;
  std::uint32_t part_index = 1;
  std::optional<std::string> transcript_file;
};
constexpr auto record_layout(std::type_identity<RecordingSaved>) {
  using R = RecordingSaved;
  return record<R>("RecordingSaved", field<&R::audio_file>("audio_file"), field<&R::meeting_folder>("meeting_folder"),
                   field<&R::meeting_name>("meeting_name"), field<&R::part_index>("part_index"),
                   field<&R::transcript_file>("transcript_file"));
}

// "recording-save-failed": held audio that is no longer tried again.
struct RecordingSaveFailed {
  std::string meeting_folder;
  std::string error;  // in the user's language
  bool audio_saved = false;
};
constexpr auto record_layout(std::type_identity<RecordingSaveFailed>) {
  using R = RecordingSaveFailed;
  return record<R>("RecordingSaveFailed", field<&R::meeting_folder>("meeting_folder"), field<&R::error>("error"),
                   field<&R::audio_saved>("audio_saved"));
}

// "recording-shutdown-progress": a stage of the stop; while it waits for the transcription, every
// half second with the seconds it has waited.
struct ShutdownProgress {
  std::string stage;
  std::string message;
  std::int32_t progress = 0;
  std::optional<bool> detailed;
  std::optional<std::int64_t> elapsed_seconds;
};
constexpr auto record_layout(std::type_identity<ShutdownProgress>) {
  using S = ShutdownProgress;
  return record<S>("ShutdownProgress", field<&S::stage>("stage"), field<&S::message>("message"),
                   field<&S::progress>("progress"), field<&S::detailed>("detailed").omitted_when_absent(),
                   field<&S::elapsed_seconds>("elapsed_seconds").omitted_when_absent());
}

// "recording-storage-failing": the recording's audio cannot be written; `kept_at` is the spare
// folder on the disk, none while only memory holds it.
struct StorageFailing {
  std::string error;
  std::optional<std::string> kept_at;
};
constexpr auto record_layout(std::type_identity<StorageFailing>) {
  return record<StorageFailing>("StorageFailing", field<&StorageFailing::error>("error"),
                                field<&StorageFailing::kept_at>("kept_at"));
}

// "recording-audio-restored": a lost source records again; `source` is "microphone" or "system".
struct AudioRestored {
  std::string device_name;
  std::string source;
};
constexpr auto record_layout(std::type_identity<AudioRestored>) {
  return record<AudioRestored>("AudioRestored", field<&AudioRestored::device_name>("device_name"),
                               field<&AudioRestored::source>("source"));
}

// The microphone the recording moved to or failed to move to: "mic-device-switched",
// "mic-swap-failed" (with the reason), "mic-recovery-exhausted".
struct MicDeviceChange {
  std::optional<std::string> error;
  std::string device_name;
  std::string device_label;
};
constexpr auto record_layout(std::type_identity<MicDeviceChange>) {
  using M = MicDeviceChange;
  return record<M>("MicDeviceChange", field<&M::error>("error").omitted_when_absent(),
                   field<&M::device_name>("device_name"), field<&M::device_label>("device_label"));
}

}  // namespace tovrinax::audio

namespace tovrinax {
template <> struct EventPayload<"recording-started"> : Carries<audio::RecordingStarted> {};
template <> struct EventPayload<"recording-stopped"> : Carries<audio::RecordingStopped> {};
template <> struct EventPayload<"recording-saved"> : Carries<audio::RecordingSaved> {};
template <> struct EventPayload<"recording-save-failed"> : Carries<audio::RecordingSaveFailed> {};
template <> struct EventPayload<"recording-shutdown-progress"> : Carries<audio::ShutdownProgress> {};
template <> struct EventPayload<"recording-storage-failing"> : Carries<audio::StorageFailing> {};
template <> struct EventPayload<"recording-audio-restored"> : Carries<audio::AudioRestored> {};
template <> struct EventPayload<"mic-device-switched"> : Carries<audio::MicDeviceChange> {};
template <> struct EventPayload<"mic-swap-failed"> : Carries<audio::MicDeviceChange> {};
template <> struct EventPayload<"mic-recovery-exhausted"> : Carries<audio::MicDeviceChange> {};
template <> struct EventPayload<"record-only-changed"> : Carries<audio::RecordOnlyState> {};
}  // namespace tovrinax
