// The fixed texts of the sharing questions: level names, titles, button labels and explanations.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tovrinax::cloud {

// Texts 0 to 38: 0-4 the names of levels 1-5, then the titles, labels and lines of the questions.
using ShareTexts = std::array<std::string_view, 39>;

// The set of an interface language index (0 zh-TW, 1 en, 2 fr, 3 zh-CN; 4 or more: 0).
const ShareTexts& share_texts(std::uint8_t language);

}  // namespace tovrinax::cloud
