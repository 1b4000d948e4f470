/*
 * Hands out a default reading, not watching at level 0, and logs why once per process, whichever
 * thread asks first.
 */
#include "copilot/pending_services.hpp"

#include "core/log.hpp"

#include <atomic>

namespace tovrinax::copilot {

LoadGuardReading load_guard_reading() {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    LOG_DEBUG("app_lib::copilot", "The load guard is not available in this version; the live assistant runs at the normal level");
  return {};
}

}  // namespace tovrinax::copilot
