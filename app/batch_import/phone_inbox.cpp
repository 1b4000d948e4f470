/*
 * Looks the phone inbox up in the App's state on each call and forwards the file with its outcome,
 * or logs when none is registered.
 */
#include "batch_import/phone_inbox.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

namespace tovrinax::batch_import {

void remove_phone_inbox_file(App& app, const std::string& path, bool imported,
                             const std::optional<std::string>& failure) {
  if (auto inbox = app.state().try_get<PhoneInbox>()) return inbox->remove_phone_inbox_file(path, imported, failure);
  LOG_DEBUG("app_lib::batch_import", "No phone link to hand the file to; path={} imported={}", path, imported);
}

}  // namespace tovrinax::batch_import
