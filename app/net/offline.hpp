// Whether the program may reach other computers right now, by the network switch.
#pragma once

#include <optional>
#include <string>

namespace tovrinax::net {

// None while the program is online, otherwise the text that refuses an outside request. Never fails.
std::optional<std::string> offline_error_text();

}  // namespace tovrinax::net
