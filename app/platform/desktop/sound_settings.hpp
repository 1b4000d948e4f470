// The desktop's sound settings, where a microphone is chosen, unmuted or allowed: the first of the
// usual settings programs found on PATH, started on its input page and not waited for.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::platform {

struct SoundSettingsProgram {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// GNOME's control centre, KDE's system settings, then PulseAudio's volume control.
std::optional<SoundSettingsProgram> find_sound_settings_program();

// Fails with a text naming the programs looked for when none is installed.
std::expected<void, std::string> open_sound_settings();

}  // namespace tovrinax::platform
