// The texts tovrinax-mcp writes itself (tool titles and descriptions, notes, errors) in the
// interface language the desktop program has saved beside its database, else the system's.
// The server cannot link the desktop program's catalogue, so it keeps its own small table in
// the desktop program's ten interface languages: Traditional Chinese, Simplified Chinese and
// English beside each key here, the seven others in files of their own (texts_CODE.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::mcp {

enum class AnswerLanguage { zh_tw, en, zh_cn, fr, es, pt_br, ja, de, ko, hi };
inline constexpr std::size_t answer_language_count = 10;

using TextValues = std::vector<std::pair<std::string, std::string>>;

// A language tag ("en", "de", "zh-TW", "zh_CN.UTF-8", "pt-BR", "ja_JP"…) to the language of the
// answers by its first letters, English for a language the program has no texts for; Chinese
// without a Simplified region or script reads as Traditional.
AnswerLanguage answer_language_for_tag(std::string_view tag);
// The language saved in `data_dir`'s ui_language.json, else the system's locale (LC_ALL,
// LC_MESSAGES, LANG), English when neither says.
AnswerLanguage stored_answer_language(const std::filesystem::path& data_dir);

AnswerLanguage answer_language();
void set_answer_language(AnswerLanguage language);

// The text of `key` in the current language with every "{name}" filled; an unknown key comes
// back as itself.
std::string answer_text(std::string_view key, const TextValues& values = {});
// A text the desktop program keeps by message key and values ({"messages":[{"key":…,"values":…}]},
// such as a project's last failure) in the current language; any other text, or one with a key
// this server holds no text for, as it is.
std::string answer_stored_message(std::string_view stored);
// "、" between the items of a list in Chinese and Japanese, ", " in the other languages.
std::string_view answer_list_separator();
// Every key of the table, for the check that walks it.
std::vector<std::string_view> answer_text_keys();
std::string answer_text_in(AnswerLanguage language, std::string_view key, const TextValues& values = {});
// The text `language` holds for `key` as written, unfilled; empty when it holds none (the
// lookup then shows English).
std::string_view answer_text_written(AnswerLanguage language, std::string_view key);
// The keys a language's own file holds (none for the three languages beside the keys), for the
// check that finds a key left behind in one of them.
std::vector<std::string_view> answer_translation_keys(AnswerLanguage language);

}  // namespace tovrinax::mcp
