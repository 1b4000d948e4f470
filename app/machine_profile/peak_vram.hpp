// The peak graphics memory of a recording, read by the load guard and kept with the recording's
// usage records. Those sit beside this room, so the start-up hands their function in; without one
// the readings are dropped.
#pragma once

#include <cstdint>
#include <functional>

namespace tovrinax::machine_profile {

using PeakVramListener = std::function<void(std::uint64_t used_mb)>;
void set_peak_vram_listener(PeakVramListener listener);

void note_peak_vram(std::uint64_t used_mb);

}  // namespace tovrinax::machine_profile
