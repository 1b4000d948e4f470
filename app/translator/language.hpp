// The target languages of live translation, the script a transcript text is written in, and the
// rule that decides whether a text is translated and into which language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::translator {

// 0 to 3: the four fixed languages (zh-TW, en, ja, ko); 4 and up: the further languages of the
// table in its order. Two languages are the same exactly when their indexes are.
struct TranslationLanguage {
  std::uint8_t index = 0;
  bool operator==(const TranslationLanguage&) const = default;
};

inline constexpr TranslationLanguage zh_tw_language{0};
inline constexpr TranslationLanguage en_language{1};
inline constexpr TranslationLanguage ja_language{2};
inline constexpr TranslationLanguage ko_language{3};
inline constexpr TranslationLanguage zh_cn_language{4 + 14};
inline constexpr TranslationLanguage yue_language{4 + 33};
inline constexpr std::size_t language_count = 4 + 34;

// Exact, case-sensitive codes after trimming; "zh", "zh-Hant" and "zh-TW" are Traditional Chinese,
// "zh-Hans" is "zh-CN"; "auto" and unknown codes give nothing.
std::optional<TranslationLanguage> parse_translation_language(std::string_view code);
std::string_view language_code(TranslationLanguage language);
// The English name with the native name in brackets, as the prompts name the target.
std::string_view language_name(TranslationLanguage language);

enum class TextScript : std::uint8_t { chinese, japanese, korean, other_letters, no_letters };
TextScript classify_text_script(std::string_view text);

// The language `text` is translated into under the configured `target`; none when it is left as
// it is (no letters, or already in the target language: in its script and, for letters that
// several languages share, read as it). A target that names no language ("auto") translates into
// the interface language (a page code), a Chinese user's Chinese into English, and leaves a text
// already in the interface language as it is.
std::optional<TranslationLanguage> translation_target_for_text(std::string_view text, std::string_view target,
                                                               std::string_view interface_language);

// Characters, CJK punctuation and kana and full-width forms joined to a neighbour without a space.
bool is_cjk_joining(char32_t c);
// `a` and `b` with one space between them, or none when either side of the seam is CJK.
std::string join_segment_texts(const std::string& a, const std::string& b);

}  // namespace tovrinax::translator
