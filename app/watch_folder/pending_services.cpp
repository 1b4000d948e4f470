/*
 * Writes a notice's title and body to the log at info level; the app argument is not used.
 */
#include "watch_folder/pending_services.hpp"

#include "core/log.hpp"

namespace tovrinax::watch_folder {

void show_system_notification(App&, const std::string& title, const std::string& body) {
  LOG_INFO("app_lib::watch_folder", "Notifications are not available in this version yet; title={} body={}", title,
           body);
}

}  // namespace tovrinax::watch_folder
