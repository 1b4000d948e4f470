// Wires the usage records into the program: their commands, and a new usage session whenever a
// recording starts.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::usage {

void register_usage(App& app);

}  // namespace tovrinax::usage
