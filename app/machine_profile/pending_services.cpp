/*
 * Both entry points only call `tell_once`, which logs a single time per process.
 */
#include "machine_profile/pending_services.hpp"

#include "core/log.hpp"

#include <atomic>

namespace tovrinax::machine_profile {
namespace {

void tell_once() {
  static std::atomic<bool> told{false};
  // `exchange` returns the old value, so of several simultaneous callers just one logs.
  if (!told.exchange(true))
    LOG_DEBUG("app_lib::load_guard", "Usage records are not available in this version; the recording's usage is not kept");
}

}  // namespace

void begin_usage_session() { tell_once(); }
void note_peak_vram(std::uint64_t) { tell_once(); }

}  // namespace tovrinax::machine_profile
