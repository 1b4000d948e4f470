// Numbers in the back end's sentences, written as the interface language writes them: "4,096" in
// Korean, "4 096" in French, "4096" but "40.960" in Spanish, as the pages write theirs.
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <string>

namespace tovrinax {

std::string written_number(InterfaceLanguage language, std::int64_t value);

}  // namespace tovrinax
