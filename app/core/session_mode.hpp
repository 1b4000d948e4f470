// The meeting mode chosen for the next recording: stored by the recording page just before it
// starts, taken (and cleared) by that start, so one choice serves one recording. Kept in the App.
#pragma once

#include <optional>

namespace tovrinax {

class App;

enum class MeetingMode { in_person, online };

void set_recording_session_mode(App& app, std::optional<MeetingMode> mode);
std::optional<MeetingMode> take_recording_session_mode(App& app);

}  // namespace tovrinax
