/*
 * Reads the session's locale from the environment, treating an empty variable as unset.
 */
#include "platform/user_locale.hpp"

#include <cstdlib>

namespace tovrinax::platform {

std::optional<std::string> user_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string locale = value;
    if (auto cut = locale.find_first_of(".@"); cut != std::string::npos) locale.resize(cut);
    // LC_ALL=C.UTF-8 is cut to "C" and ends the search, whatever LANG holds.
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return locale;
  }
  return std::nullopt;
}

}  // namespace tovrinax::platform
