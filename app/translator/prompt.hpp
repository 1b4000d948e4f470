// What live translation sends to the model and how it reads the answer: the system prompt per
// target language with the sentence before as context, the glossary hint, the prompt of the
// dedicated translation model, the answer budget, the cleaning of (partial) answers, and the
// one-line preview of error texts.
#pragma once

#include "translator/language.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::translator {

inline constexpr std::string_view dedicated_model_id = "hymt2:1.8b";

std::string translation_system_prompt(TranslationLanguage language);
// The system prompt with the last 160 characters of the previous sentence as context.
std::string translation_system_prompt_with_context(TranslationLanguage language,
                                                   const std::optional<std::string>& previous);
// The whole user message for the dedicated translation model, which takes no system prompt.
std::string dedicated_model_prompt(TranslationLanguage language, std::string_view text);
// The active glossary's lines under an English (or Chinese) header; none without a glossary.
std::optional<std::string> live_translation_glossary_hint(App& app, bool chinese);

// min(max(3 × characters + 32, 64), 512), plus 2048 with reasoning.
std::uint32_t translation_answer_budget(std::string_view text, bool reasoning);

// Reasoning blocks and the context's sentence before written back (an unclosed block hides the
// rest), chat turn markers written as text (a turn the model opened itself before its words,
// everything from its turn's end on), a code block or bold around the whole answer, a leading
// label and one pair of wrapping quotes removed, white space runs made single spaces, a sentence
// repeated right after itself kept once. May be empty.
std::string clean_translation_reply(std::string_view answer);

// White space runs made single spaces; over 160 characters cut to 160 and "…".
std::string one_line_preview(std::string_view text);

// Where a live feature's requests go: a provider on this computer and a model (empty: whatever
// LM Studio has loaded).
struct LiveRoute {
  std::string provider;
  std::string model;
};
// The label of the one local model two live features would share, or none.
std::optional<std::string> shared_model_label(const std::optional<LiveRoute>& a, const std::optional<LiveRoute>& b);

}  // namespace tovrinax::translator
