// The answer texts in the seven languages the main table holds no field for, one text a key,
// each language in its own file (texts_CODE.cpp).
#pragma once

#include <span>
#include <string_view>

namespace tovrinax::mcp {

struct AnswerTranslation {
  std::string_view key;
  std::string_view text;
};

std::span<const AnswerTranslation> french_answer_texts();
std::span<const AnswerTranslation> spanish_answer_texts();
std::span<const AnswerTranslation> brazilian_portuguese_answer_texts();
std::span<const AnswerTranslation> japanese_answer_texts();
std::span<const AnswerTranslation> german_answer_texts();
std::span<const AnswerTranslation> korean_answer_texts();
std::span<const AnswerTranslation> hindi_answer_texts();

}  // namespace tovrinax::mcp
