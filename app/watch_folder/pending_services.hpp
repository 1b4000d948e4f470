// Services of the notifications feature that the watched folders call where they belong; this
// version has no notification manager yet, so a notice is only logged.
#pragma once

#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::watch_folder {

// A system notification; failures are ignored.
void show_system_notification(App& app, const std::string& title, const std::string& body);

}  // namespace tovrinax::watch_folder
