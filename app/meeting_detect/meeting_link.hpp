// What the program hands to the outside world: the link of an online meeting (only https links of
// Google Meet and Microsoft Teams meetings, through the opener), the desktop's sound settings, and
// the question whether the feedback page answers before the browser is sent there.
#pragma once

#include "net/net_mode.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class CommandTable;

namespace meeting_detect {

// The link in its normal form (scheme and host in lower case) when it may be opened.
std::optional<std::string> parse_allowed_meeting_link(std::string_view text);

// The feedback page: TOVRINAX_FEEDBACK_URL when set, else the makers' page.
std::string feedback_page_url();

// True when a GET of `url` gets a 2xx status within `limit`; every failure (offline, refused, time
// limit, another status) is false.
bool page_reachable(const net::NetModeHandle& mode, const std::string& url, std::chrono::milliseconds limit);

void register_meeting_link_commands(CommandTable& table);

}  // namespace meeting_detect
}  // namespace tovrinax
