// The prompt of a chat request (a system text and a user text, for a model found in another
// program's folder): the chat template the model file carries, applied by llama.cpp, or where
// llama.cpp does not know that template (or the file has none) the turn markers of the family the
// template's text shows, ChatML when it shows none. Marker texts inside the user text are broken up
// first, so a transcript that holds one cannot open or close a turn of its own.
#pragma once

#include <string>
#include <string_view>

namespace brindle {

// `model_template` is the template text of the model file, or null.
std::string chat_prompt(const char* model_template, std::string_view system_text, std::string_view user_text);

}  // namespace brindle
