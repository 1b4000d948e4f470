/*
 * Keeps one process-wide callback behind a mutex; a finished file is forwarded to whichever
 * callback is installed at that moment, or just logged.
 */
#include "batch_import/pending_services.hpp"

#include "core/log.hpp"

#include <mutex>

namespace tovrinax::batch_import {
namespace {

std::mutex remover_mutex;
PhoneInboxRemover& remover() {
  static PhoneInboxRemover installed;
  return installed;
}

}  // namespace

void set_phone_inbox_remover(PhoneInboxRemover function) {
  std::lock_guard lock(remover_mutex);
  remover() = std::move(function);
}

void remove_phone_inbox_file(const std::string& path, bool imported) {
  PhoneInboxRemover function;
  {
    // The callback is copied under the lock and called after it, so one that installs another
    // cannot deadlock.
    std::lock_guard lock(remover_mutex);
    function = remover();
  }
  if (function) return function(path, imported);
  LOG_DEBUG("app_lib::batch_import", "No phone link to hand the file to; path={} imported={}", path, imported);
}

}  // namespace tovrinax::batch_import
