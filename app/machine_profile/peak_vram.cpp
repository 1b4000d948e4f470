/*
 * Forwards a reading to the sink in the App's state, or drops it when none is callable.
 */
#include "machine_profile/peak_vram.hpp"

#include "core/app.hpp"

namespace tovrinax::machine_profile {

void note_peak_vram(App& app, std::uint64_t used_mb) {
  auto sink = app.state().try_get<PeakVramSink>();
  if (sink && sink->note_peak_vram) sink->note_peak_vram(used_mb);
}

}  // namespace tovrinax::machine_profile
