// The recording room's commands and its start-up steps: the check for a recording an earlier run left unstopped, and the recording bar following the recording's events.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::audio {

void register_audio_recording(App& app);

}  // namespace tovrinax::audio
