// The fixed texts of the sharing questions: level names, titles, button labels and explanations.
#pragma once

#include "text/ui_language.hpp"

#include <array>
#include <string>

namespace tovrinax::cloud {

// Texts 0 to 38: 0-4 the names of levels 1-5, then the titles, labels and lines of the questions.
using ShareTexts = std::array<std::string, 39>;

// The set in an interface language, from the message catalogue.
ShareTexts share_texts(InterfaceLanguage language);

}  // namespace tovrinax::cloud
