/*
 * Builds the fixed list of meeting programs anew on each call, pairing a key with a display name.
 */
#include "records/detect_settings.hpp"

namespace tovrinax {

std::vector<DetectApp> meeting_detect_apps() {
  return {
      {"teams", "Teams"}, {"zoom", "Zoom"},       {"browser", "Browser call (Meet, etc.)"}, {"webex", "Webex"},
      {"line", "LINE"},   {"discord", "Discord"}, {"slack", "Slack"},
  };
}

}  // namespace tovrinax
