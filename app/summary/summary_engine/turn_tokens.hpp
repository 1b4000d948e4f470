// The token that opens a turn in each of the built-in chat formats. A model whose vocabulary lacks
// its format's token reads a prompt in that format as plain text. Kept apart from the formats
// themselves so that the GGUF header reader can look for them in a vocabulary on its own.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace tovrinax {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> family_turn_tokens{{
    {"llama3", "<|start_header_id|>"},
    {"chatml", "<|im_start|>"},
    {"gemma3", "<start_of_turn>"},
    {"gemma4", "<|turn>"},
    {"hymt2", "<｜hy_User｜>"},
}};

// Whether `token` opens a turn in one of the formats.
inline bool is_family_turn_token(std::string_view token) {
  return std::any_of(family_turn_tokens.begin(), family_turn_tokens.end(),
                     [&](const auto& entry) { return entry.second == token; });
}

}  // namespace tovrinax
