// Services of other features that the live assistant reads where they belong: the load guard,
// which this version does not have yet (it reports that it is not watching, so the assistant
// always works at the normal level).
#pragma once

#include <cstdint>

namespace tovrinax::copilot {

struct LoadGuardReading {
  bool watching = false;
  std::uint8_t level = 0;  // 0 normal … 3 only transcription
};
LoadGuardReading load_guard_reading();

}  // namespace tovrinax::copilot
