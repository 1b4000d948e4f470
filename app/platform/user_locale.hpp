// The locale name of the user's session, such as "zh_HK" or "en_US": the first of LC_ALL,
// LC_MESSAGES and LANG that is set, without its encoding and modifier; none for "C" and "POSIX".
#pragma once

#include <optional>
#include <string>

namespace tovrinax::platform {

std::optional<std::string> user_locale_name();

}  // namespace tovrinax::platform
