// The capture room's commands: devices, the microphone check, level meters, the default output,
// permissions and system audio.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::audio {

void register_audio_capture(App& app);

}  // namespace tovrinax::audio
