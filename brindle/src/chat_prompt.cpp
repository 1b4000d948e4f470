/*
 * Renders a system and a user text into one prompt string: two families go straight to the
 * built-in formatter, any other template goes to llama.cpp first, and a refusal there falls
 * through to that same formatter.
 */
#include "chat_prompt.hpp"

#include "summary/summary_engine/prompt_templates.hpp"

#include <llama.h>

#include <vector>

namespace brindle {
namespace {

std::string family_prompt(std::string_view family, std::string_view system_text, std::string_view user_text) {
  // Every family of the table is known to the formatter, so this never fails.
  return tovrinax::format_builtin_prompt(family, system_text, user_text).value_or(std::string());
}

}  // namespace

std::string chat_prompt(const char* model_template, std::string_view system_text, std::string_view user_text) {
  std::string_view known = model_template ? std::string_view(model_template) : std::string_view();
  auto family = tovrinax::family_of_chat_template(known);
  if (family == "gemma4" || family == "hymt2") return family_prompt(family, system_text, user_text);
  if (model_template) {
    // llama_chat_message holds bare char pointers, so these null-terminated copies must outlive
    // both template calls.
    std::string system(system_text);
    std::string user = tovrinax::break_up_prompt_markers(user_text);
    std::vector<llama_chat_message> messages;
    if (!system.empty()) messages.push_back({"system", system.c_str()});
    messages.push_back({"user", user.c_str()});
    // A first guess at the size: 100 bytes of system text and 1000 of user text give 2456.
    std::string prompt(2 * (system.size() + user.size()) + 256, '\0');
    int length = llama_chat_apply_template(model_template, messages.data(), messages.size(), true, prompt.data(),
                                           static_cast<int>(prompt.size()));
    // A length above the buffer's size is the size needed; the text was cut short, so it is
    // rendered again.
    if (length > static_cast<int>(prompt.size())) {
      prompt.resize(static_cast<std::size_t>(length));
      length = llama_chat_apply_template(model_template, messages.data(), messages.size(), true, prompt.data(), length);
    }
    if (length >= 0) {
      // Drops the zero bytes left over from the guess.
      prompt.resize(static_cast<std::size_t>(length));
      return prompt;
    }
  }
  return family_prompt(family.empty() ? "chatml" : family, system_text, user_text);
}

}  // namespace brindle
