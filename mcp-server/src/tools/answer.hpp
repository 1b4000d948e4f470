// The text form of a tool answer and the name check of tools/call.
#pragma once

#include "server/json_text.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrinax::mcp {

inline constexpr std::size_t max_answer_chars = 60000;

// Indented JSON; compact when that alone fits 60000 characters; else the compact text cut at
// 60000 characters with a note (the result is then no longer JSON).
std::string tool_answer_text(const Json& answer);

// True when `list` is an array holding an object whose "name" is the text `name`.
bool json_list_has_name(const Json& list, std::string_view name);

}  // namespace tovrinax::mcp
