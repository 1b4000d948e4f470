#include "summary/summary_engine/prompt_templates.hpp"

#include "summary/summary_engine/turn_tokens.hpp"
#include "text/replace_all.hpp"

#include <array>
#include <utility>

namespace tovrinax {
namespace {

struct Template {
  std::string_view family;
  std::string_view text;
};

constexpr std::array templates{
    Template{"llama3",
             "<|start_header_id|>system<|end_header_id|>\n\n{system_prompt}<|eot_id|><|start_header_id|>user<|end_header_id|>"
             "\n\n{user_prompt}<|eot_id|><|start_header_id|>assistant<|end_header_id|>\n\n"},
    Template{"chatml", "<|im_start|>system\n{system_prompt}<|im_end|>\n<|im_start|>user\n{user_prompt}<|im_end|>\n<|im_start|>assistant\n"},
    Template{"qwen3.5_nonthinking",
             "<|im_start|>system\n{system_prompt}<|im_end|>\n<|im_start|>user\n{user_prompt}<|im_end|>\n<|im_start|>assistant\n"
             "<think>\n\n</think>\n\n"},
    Template{"gemma3",
             "<start_of_turn>user\n{system_prompt}<end_of_turn>\n<start_of_turn>user\n{user_prompt}<end_of_turn>\n<start_of_turn>model\n"},
    Template{"gemma4", "<|turn>system\n{system_prompt}<turn|>\n<|turn>user\n{user_prompt}<turn|>\n<|turn>model\n"},
};

// "hymt2" has no system turn of its own: with a system text it is followed by a placeholder marker.
constexpr std::string_view hymt2_with_system =
    "<｜hy_begin▁of▁sentence｜>{system_prompt}<｜hy_place▁holder▁no▁3｜><｜hy_User｜>{user_prompt}<｜hy_Assistant｜>";
constexpr std::string_view hymt2_without_system = "<｜hy_begin▁of▁sentence｜><｜hy_User｜>{user_prompt}<｜hy_Assistant｜>";

// Applied in this order. "<｜hy_" is a prefix that breaks every marker of the "hymt2" family.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> markers{{
    {"<|im_start|>", "< |im_start| >"},
    {"<|im_end|>", "< |im_end| >"},
    {"<start_of_turn>", "< start_of_turn >"},
    {"<end_of_turn>", "< end_of_turn >"},
    {"<|turn>", "< |turn >"},
    {"<turn|>", "< turn| >"},
    {"<|think|>", "< |think| >"},
    {"<think>", "< think >"},
    {"</think>", "< /think >"},
    {"<|start_header_id|>", "< |start_header_id| >"},
    {"<|eot_id|>", "< |eot_id| >"},
    {"<｜hy_", "<｜ hy_"},
}};

// First match wins. Gemma 4's and Hunyuan's markers come first: a Gemma 4 template may also hold
// markers of another family, and llama.cpp's own matcher would take either for another one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> families_by_marker{{
    {"<|turn>", "gemma4"},
    {"hy_User", "hymt2"},
    {"<start_of_turn>", "gemma3"},
    {"<|start_header_id|>", "llama3"},
    {"<|im_start|>", "chatml"},
}};

}  // namespace

std::string_view family_turn_token(std::string_view family) {
  auto turns = family == "qwen3.5_nonthinking" ? std::string_view("chatml") : family;
  for (const auto& [named, token] : family_turn_tokens)
    if (named == turns) return token;
  return {};
}

std::string_view family_of_chat_template(std::string_view model_template) {
  for (const auto& [marker, family] : families_by_marker)
    if (model_template.find(marker) != std::string_view::npos) return family;
  return {};
}

bool family_writes_chat_template(std::string_view family, std::string_view model_template) {
  auto turns = family == "qwen3.5_nonthinking" ? std::string_view("chatml") : family;
  auto written = family_of_chat_template(model_template);
  return !written.empty() && written == turns;
}

std::string break_up_prompt_markers(std::string_view user_prompt) {
  std::string text(user_prompt);
  for (const auto& [marker, spaced] : markers) text = replace_all(text, marker, spaced);
  return text;
}

std::expected<std::string, std::string> format_builtin_prompt(std::string_view family, std::string_view system_prompt,
                                                              std::string_view user_prompt) {
  std::string_view chosen;
  if (family == "hymt2") {
    chosen = system_prompt.empty() ? hymt2_without_system : hymt2_with_system;
  } else {
    for (const auto& entry : templates)
      if (entry.family == family) chosen = entry.text;
    if (chosen.empty()) return std::unexpected("Unknown template: " + std::string(family));
  }
  // The user text goes into the result of the first replacement, so a "{user_prompt}" that the
  // system text carries is filled too.
  auto with_system = replace_all(chosen, "{system_prompt}", system_prompt);
  return replace_all(with_system, "{user_prompt}", break_up_prompt_markers(user_prompt));
}

}  // namespace tovrinax
