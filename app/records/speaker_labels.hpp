// Labels for the speakers of a transcript turned into text for a summary: the display name when
// there is one, otherwise "Speaker {n}" by the speaker's position.
#pragma once

#include <map>
#include <span>
#include <string>

namespace tovrinax {

std::map<std::string, std::string> build_speaker_labels(std::span<const std::string> speaker_keys,
                                                        const std::map<std::string, std::string>& display_names);

}  // namespace tovrinax
