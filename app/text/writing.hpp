// What a text is written in, judged from its letters, for the language tags of exported
// documents: a reader picks the font of a Chinese character by that tag (the same character is
// drawn differently in Simplified Chinese, Traditional Chinese and Japanese fonts), and a word
// processor checks spelling by it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

enum class EastAsianWriting { japanese, korean, simplified_chinese, traditional_chinese };

struct EastAsianLetters {
  std::size_t kana = 0;
  std::size_t hangul = 0;
  std::size_t han = 0;
  // Chinese characters that only one of the two Chinese scripts uses (会 and 會).
  std::size_t simplified_only = 0;
  std::size_t traditional_only = 0;

  std::size_t total() const { return kana + hangul + han; }
  EastAsianLetters& operator+=(const EastAsianLetters& other);
};

// Counts the letters of a text; the Chinese characters are told apart through OpenCC's tables.
EastAsianLetters count_east_asian_letters(std::string_view text);

// Japanese when the letters hold kana, Korean when they hold Hangul, otherwise the Chinese script
// that more of the distinguishing characters belong to; none when nothing decides (no East Asian
// letters, or only characters both Chinese scripts share).
std::optional<EastAsianWriting> east_asian_writing(const EastAsianLetters& letters);

// "ja-JP", "ko-KR", "zh-CN", "zh-TW".
std::string_view language_tag(EastAsianWriting writing);

// The language of a text's Latin-script words by CLD2, as a language tag with the usual region
// ("de-DE", "en-US", "fr-FR"; a bare code for the others); none when CLD2 recognises no language
// written in Latin letters.
std::optional<std::string> latin_language_tag(std::string_view text);

// The language CLD2 reads in the characters of `text` that `kept` keeps (words kept apart where
// other characters stood), by its code ("de", "mr", "ur"); none under `least` of them, or where
// CLD2 recognises no language.
std::optional<std::string> language_of_characters(std::string_view text, const std::function<bool(char32_t)>& kept,
                                                  std::size_t least);

}  // namespace tovrinax
