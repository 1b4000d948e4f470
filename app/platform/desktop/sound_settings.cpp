/*
 * Walks a short list of settings programs in order of preference, takes the first one found on
 * PATH and starts it detached with the argument that selects its page.
 */
#include "platform/desktop/sound_settings.hpp"

#include "platform/desktop/dialogs.hpp"
#include "platform/process.hpp"

#include <array>
#include <string_view>

namespace tovrinax::platform {
namespace {

struct Candidate {
  std::string_view name;
  std::string_view argument;
};

// Order is preference: with both `systemsettings` and `pavucontrol` installed, the former wins.
// The error text in `open_sound_settings` repeats these names and must change with them.
constexpr std::array<Candidate, 3> candidates = {{
    {"gnome-control-center", "sound"},
    {"systemsettings", "kcm_pulseaudio"},
    {"pavucontrol", "--tab=4"},  // the input devices
}};

}  // namespace

std::optional<SoundSettingsProgram> find_sound_settings_program() {
  for (const auto& candidate : candidates) {
    if (auto found = find_program_on_path(candidate.name))
      return SoundSettingsProgram{*found, {std::string(candidate.argument)}};
  }
  return std::nullopt;
}

std::expected<void, std::string> open_sound_settings() {
  auto found = find_sound_settings_program();
  if (!found)
    return std::unexpected(
        "No sound settings program was found (looked for gnome-control-center, systemsettings and pavucontrol)");
  return spawn_detached(found->program.string(), found->arguments);
}

}  // namespace tovrinax::platform
