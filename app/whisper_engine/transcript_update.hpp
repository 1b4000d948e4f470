// One piece of live transcript: the payload of "transcript-update" and the form in which the
// pieces of a recording are kept in its "transcripts.json". Unlike most records sent to the
// pages, its keys are snake_case.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax {

struct TranscriptUpdate {
  std::string text;
  std::string timestamp;  // UTC time of day "HH:MM:SS" when the piece was emitted
  std::string source;     // "Audio" or "Marker"
  std::uint64_t sequence_id = 0;
  double chunk_start_time = 0;
  bool is_partial = false;
  float confidence = 0;
  double audio_start_time = 0;
  double audio_end_time = 0;
  double duration = 0;
  std::optional<std::string> speaker_key;  // "mic", "mic:unknown", "system"; absent for a marker
};

// Every key but "speaker_key" is required; a missing "speaker_key" reads as absent.
constexpr auto record_layout(std::type_identity<TranscriptUpdate>) {
  using T = TranscriptUpdate;
  return record<T>("TranscriptUpdate", field<&T::text>("text"), field<&T::timestamp>("timestamp"),
                   field<&T::source>("source"), field<&T::sequence_id>("sequence_id"),
                   field<&T::chunk_start_time>("chunk_start_time"), field<&T::is_partial>("is_partial"),
                   field<&T::confidence>("confidence"), field<&T::audio_start_time>("audio_start_time"),
                   field<&T::audio_end_time>("audio_end_time"), field<&T::duration>("duration"),
                   field<&T::speaker_key>("speaker_key").defaulted());
}

template <> struct EventPayload<"transcript-update"> : Carries<TranscriptUpdate> {};

}  // namespace tovrinax
