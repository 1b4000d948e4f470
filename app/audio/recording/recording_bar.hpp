// The floating recording bar's link to the recording: the bar re-checks whether it should be on
// screen whenever a recording starts, stops, pauses or resumes, or the main window is hidden, and
// its page asks here for the recording's time and input level four times a second.
#pragma once

#include "records/json.hpp"

namespace tovrinax {
class App;
class CommandTable;
}

namespace tovrinax::audio {

// Listens for "recording-started", "recording-stopped", "recording-paused", "recording-resumed"
// and "main-window-hidden" for the life of the program. A stop also sets the bar's input level to
// silence, so a later recording does not open on the last level of this one.
void listen_recording_events_for_recbar(App& app);

// {"recording", "paused", "seconds", "offsetSeconds", "level"}: read from process-wide values
// only, so asking often costs nothing. The level is 0 while paused; a number that is not finite
// is written as null.
Json recbar_state(App& app);

// "recbar_state".
void register_recbar_state_command(CommandTable& table);

}  // namespace tovrinax::audio
