// A transcript segment as the pages send it to be saved and as saved segment lists are read back.
// (The recording pipeline writes its own, wider segment record into the meeting folder.)
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct TranscriptSegment {
  std::string id;
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker_key;
  std::optional<std::string> original_text;
};

// The three times may be missing from an object, but hold a position (possibly null) in an array.
constexpr auto record_layout(std::type_identity<TranscriptSegment>) {
  using S = TranscriptSegment;
  return record<S>("TranscriptSegment", field<&S::id>("id"), field<&S::text>("text"),
                   field<&S::timestamp>("timestamp"), field<&S::audio_start_time>("audio_start_time"),
                   field<&S::audio_end_time>("audio_end_time"), field<&S::duration>("duration"),
                   field<&S::speaker_key>("speaker_key").defaulted(),
                   field<&S::original_text>("original_text").defaulted());
}

}  // namespace tovrinax
