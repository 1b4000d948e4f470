// Opening the link of an online meeting: only https links of Google Meet and Microsoft Teams
// meetings, handed to the desktop's browser through the opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;

namespace meeting_detect {

// The link in its normal form (scheme and host in lower case) when it may be opened.
std::optional<std::string> parse_allowed_meeting_link(std::string_view text);

void register_meeting_link_commands(CommandTable& table);

}  // namespace meeting_detect
}  // namespace tovrinax
