// Wires the talk statistics into the program: their commands.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::talk_stats {

void register_talk_stats(App& app);

}  // namespace tovrinax::talk_stats
