// The peak graphics memory of a recording, read by the load guard and kept with the recording's
// usage records. Those sit beside this room, so start-up places a sink for the readings in the
// App's state; without one the readings are dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace tovrinax {
class App;
}

namespace tovrinax::machine_profile {

struct PeakVramSink {
  std::function<void(std::uint64_t used_mb)> note_peak_vram;
};

// Hands one reading to the App's sink.
void note_peak_vram(App& app, std::uint64_t used_mb);

}  // namespace tovrinax::machine_profile
