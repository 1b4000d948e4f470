// Whether the program may reach other computers right now, by the network switch.
#pragma once

#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::net {

// None while the App's switch is online, otherwise the text that refuses an outside request. Never fails.
std::optional<std::string> offline_error_text(App& app);

}  // namespace tovrinax::net
