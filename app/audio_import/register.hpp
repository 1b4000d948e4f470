// The audio import and retranscription room: its commands.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::audio_import {

void register_audio_import(App& app);

}  // namespace tovrinax::audio_import
