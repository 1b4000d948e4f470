// The meeting mode chosen for the next recording: stored by the recording page just before it
// starts, taken (and cleared) by that start, so one choice serves one recording.
#pragma once

#include <optional>

namespace tovrinax {

enum class MeetingMode { in_person, online };

void set_recording_session_mode(std::optional<MeetingMode> mode);
std::optional<MeetingMode> take_recording_session_mode();

}  // namespace tovrinax
