// Whether the program may reach other computers right now: the network switch, unless a test
// installs a check of its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovrinax::net {

// None while online; the refusal text (the "net.offline" message) while offline.
using OfflineCheck = std::function<std::optional<std::string>()>;

void set_offline_check(OfflineCheck check);

// None while the program is online, otherwise the text that refuses an outside request. Never fails.
std::optional<std::string> offline_error_text();

}  // namespace tovrinax::net
