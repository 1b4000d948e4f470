// The audio commands of the pages: devices, the microphone check, level meters, the default
// output, permissions and system audio.
#pragma once

#include <memory>

namespace tovrinax {
class App;
class CommandTable;
namespace platform {
class AudioHost;
}
}  // namespace tovrinax

namespace tovrinax::audio {

// The audio host the commands use, and the empty system-audio detector slot.
void manage_audio_state(App& app, std::shared_ptr<platform::AudioHost> host);

void register_audio_commands(CommandTable& table);

}  // namespace tovrinax::audio
