// The chat formats of the built-in models: a system text and a user text made into the one prompt
// text the helper runs, in the turn markers of the model's template family. Marker texts inside the
// user text are broken up with blanks first, so a transcript that happens to contain one cannot
// open or close a turn of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovrinax {

// The prompt for `family` ("llama3", "chatml", "qwen3.5_nonthinking", "gemma3", "gemma4", "hymt2";
// exact spelling), or "Unknown template: {family}". The system text is put in as it is.
std::expected<std::string, std::string> format_builtin_prompt(std::string_view family, std::string_view system_prompt,
                                                              std::string_view user_prompt);

// The user text with every special marker of the families broken up.
std::string break_up_prompt_markers(std::string_view user_prompt);

// The family whose turn markers a model file's own chat template writes ("gemma4", "hymt2",
// "gemma3", "llama3" or "chatml"); empty when it writes none of theirs.
std::string_view family_of_chat_template(std::string_view model_template);
// Whether `family` writes its turns as the model file's own template does ("qwen3.5_nonthinking"
// writes ChatML's).
bool family_writes_chat_template(std::string_view family, std::string_view model_template);

// The token that opens a turn in `family`'s format ("<|im_start|>" for "chatml" and for
// "qwen3.5_nonthinking"); empty for a family of no fixed format. A model whose vocabulary lacks it
// reads the family's prompt as plain text.
std::string_view family_turn_token(std::string_view family);

}  // namespace tovrinax
