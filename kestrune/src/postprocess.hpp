// Clean-up of recognised text, by engine kind: FireRedASR writes English in capitals (lowered here
// except for short words such as "AI"), SenseVoice prefixes tags such as "<|zh|>" (removed), and
// every kind gets its white space normalised.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

enum class EngineKind { fire_red_asr_ctc, fire_red_asr, sense_voice, qwen3_asr };

std::string clean_recognized_text(EngineKind kind, std::string_view raw);

// Runs of Unicode white space become one space; none at either end.
std::string normalize_whitespace(std::string_view text);

}  // namespace kestrune
