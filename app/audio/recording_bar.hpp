// The floating recording bar's link to the recording: the bar re-checks whether it should be on
// screen whenever a recording starts, stops, pauses or resumes, or the main window is hidden.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// Listens for "recording-started", "recording-stopped", "recording-paused", "recording-resumed"
// and "main-window-hidden" for the life of the program. A stop also sets the bar's input level to
// silence, so a later recording does not open on the last level of this one.
void listen_recording_events_for_recbar(App& app);

// Brings the bar into the state the recording and the main window ask for.
void show_recording_bar(App& app);

}  // namespace tovrinax::audio
