#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::translator {

// Live translation: its commands, its state and loop at start-up, the queue the live
// transcription fills, the caption window following the recording, the main window and the tray.
void register_translator(App& app);

}  // namespace tovrinax::translator
