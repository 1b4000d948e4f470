// The speakers room's wiring: its commands (speaker analysis, naming and learning, the voiceprint
// library and enrolment, the speaker models and the analysis settings).
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::speakers {

void register_speaker_commands(CommandTable& table);
void register_speakers(App& app);

}  // namespace tovrinax::speakers
