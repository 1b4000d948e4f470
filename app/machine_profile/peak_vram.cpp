#include "machine_profile/peak_vram.hpp"

#include <mutex>

namespace tovrinax::machine_profile {
namespace {

std::mutex listener_mutex;
PeakVramListener peak_vram_listener;

}  // namespace

void set_peak_vram_listener(PeakVramListener listener) {
  std::lock_guard lock(listener_mutex);
  peak_vram_listener = std::move(listener);
}

void note_peak_vram(std::uint64_t used_mb) {
  PeakVramListener listener;
  {
    std::lock_guard lock(listener_mutex);
    listener = peak_vram_listener;
  }
  if (listener) listener(used_mb);
}

}  // namespace tovrinax::machine_profile
