// The whisper engine's commands and the state of its parallel processing. The engine itself is created by the assembly: it reads services of rooms above it.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::whisper {

void register_whisper_engine(App& app);

}  // namespace tovrinax::whisper
