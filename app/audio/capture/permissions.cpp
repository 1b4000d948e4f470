/*
 * Tries a fixed list of sound settings programs in order, stops at the first that starts, and
 * reports one error when none does.
 */
#include "audio/capture/permissions.hpp"

#include "platform/desktop/dialogs.hpp"

#include <string_view>
#include <vector>

namespace tovrinax::audio {

std::expected<void, std::string> open_microphone_privacy_settings() {
  struct Candidate {
    std::string program;
    std::vector<std::string> arguments;
  };
  const Candidate candidates[] = {{"gnome-control-center", {"sound"}}, {"pavucontrol", {"--tab=4"}}};
  std::string first_error;
  for (const auto& candidate : candidates) {
    auto started = platform::spawn_detached(candidate.program, candidate.arguments);
    if (started) return {};
    // The first error text is kept, so the message gives the reason for the preferred program
    // rather than the fallback.
    if (first_error.empty()) first_error = started.error();
  }
  return std::unexpected("No sound settings program could be opened (gnome-control-center, pavucontrol): " +
                         first_error);
}

}  // namespace tovrinax::audio
