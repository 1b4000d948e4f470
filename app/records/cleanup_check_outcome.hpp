// Why a meeting counts as cleanup material; cleanup_check answers with this record or null.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct CleanupCheckOutcome {
  std::string reason;  // "short" or "silent"
  double seconds = 0;  // length of the meeting
  double speech_seconds = 0;  // covered by transcript segments
  std::uint64_t chars = 0;    // of transcript text
};

constexpr auto record_layout(std::type_identity<CleanupCheckOutcome>) {
  using C = CleanupCheckOutcome;
  return record<C>("CleanupCheckOutcome", field<&C::reason>("reason"), field<&C::seconds>("seconds"),
                   field<&C::speech_seconds>("speechSeconds"), field<&C::chars>("chars"));
}

struct CleanupMeasures {
  double seconds = 0;
  double speech_seconds = 0;
  std::uint64_t chars = 0;
  double min_minutes = 0;  // the cleanup settings' minimum length
};

// Whether people talked enough for the meeting to be kept whatever its length: at least 50
// characters and 30 s of speech.
bool talked_enough_to_keep(double speech_seconds, std::uint64_t chars);

// Nothing when the transcript holds at least 50 characters and 30 s of speech, whatever the
// meeting's length; otherwise "short" when the meeting lasted more than 0 s but less than the
// minimum length, else "silent". Whether cleanup is on and the meeting not kept is the caller's check.
std::optional<CleanupCheckOutcome> judge_cleanup_material(const CleanupMeasures& measures);

}  // namespace tovrinax
