// Readable names of transcript speaker keys ("mic", "system:2", "SPEAKER_01", ...) in an interface
// language, with the same rules the pages apply, so that both show the same names.
#pragma once

#include "text/ui_language.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::talk_stats {

// "speakerLib.x1" with "{n}" replaced by `number`.
std::string numbered_speaker_label(InterfaceLanguage language, std::string_view number);

// The default label of a key: a numbered speaker, the user (their own name when given), the other
// side of a call, or the generic word.
std::string localize_speaker_label(InterfaceLanguage language, std::string_view key, const std::optional<std::string>& my_name);

// One speaker of a meeting: its key and the name the user gave it, if any.
using SpeakerName = std::pair<std::string, std::optional<std::string>>;

// The given name when there is one, else the default label; speakers that would all read as the
// generic word are numbered among themselves.
std::string speaker_display_name(InterfaceLanguage language, std::string_view key, const std::vector<SpeakerName>& speakers,
                                 const std::optional<std::string>& my_name);

}  // namespace tovrinax::talk_stats
