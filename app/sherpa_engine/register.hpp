// The speech-recognition engine's commands and its model manager.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::sherpa {

void register_sherpa_engine(App& app);

}  // namespace tovrinax::sherpa
