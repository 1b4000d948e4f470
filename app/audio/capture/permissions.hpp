// Rights to record: on this system no right has to be granted to the program for the computer's
// own sound or for the microphone, so the permission questions of the pages have fixed answers.
// The one real action opens the desktop's sound settings, where the user picks and unmutes the
// microphone.
#pragma once

#include <expected>
#include <string>

namespace tovrinax::audio {

// Starts the desktop's sound settings (GNOME's, else pavucontrol on its input tab) without
// waiting for it; fails when neither is installed or it cannot be started.
std::expected<void, std::string> open_microphone_privacy_settings();

}  // namespace tovrinax::audio
