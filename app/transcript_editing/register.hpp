// Wires line editing and the transcript trash into the program: the commands the meeting page
// calls to change, revert, delete and restore single lines.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::transcript_editing {

void register_transcript_editing(App& app);

}  // namespace tovrinax::transcript_editing
