// The floating recording bar's link to the recording: the bar re-checks whether it should be on
// screen whenever a recording starts, stops, pauses or resumes, or the main window is hidden, and
// its page asks here for the recording's time and input level four times a second.
#pragma once

#include "records/record.hpp"

#include <optional>

namespace tovrinax {
class App;
class CommandTable;
}

namespace tovrinax::audio {

// Listens for "recording-started", "recording-stopped", "recording-paused", "recording-resumed"
// and "main-window-hidden" for the life of the program. A stop also sets the bar's input level to
// silence, so a later recording does not open on the last level of this one.
void listen_recording_events_for_recbar(App& app);

// Read from process-wide values only, so asking often costs nothing. The level is 0 while paused;
// a number that is not finite is written as null.
struct RecbarState {
  bool recording = false;
  bool paused = false;
  std::optional<double> seconds;
  std::optional<double> offset_seconds;
  std::optional<float> level;
};

constexpr auto record_layout(std::type_identity<RecbarState>) {
  using S = RecbarState;
  return record<S>("RecbarState", field<&S::recording>("recording"), field<&S::paused>("paused"),
                   field<&S::seconds>("seconds"), field<&S::offset_seconds>("offsetSeconds"), field<&S::level>("level"));
}

RecbarState recbar_state(App& app);

// "recbar_state".
void register_recbar_state_command(CommandTable& table);

}  // namespace tovrinax::audio
