// The texts tovrinax-mcp writes itself (tool titles and descriptions, notes, errors) in the
// interface language the desktop program has saved beside its database, else the system's.
// The server cannot link the desktop program's catalogue, so it keeps its own small table:
// Traditional Chinese, Simplified Chinese and English; every other language reads English.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::mcp {

enum class AnswerLanguage { zh_tw, en, zh_cn };

using TextValues = std::vector<std::pair<std::string, std::string>>;

// A language tag ("en", "de", "zh-TW", "zh_CN.UTF-8", "zh-Hans"…) to the language of the answers;
// Chinese without a Simplified region or script reads as Traditional.
AnswerLanguage answer_language_for_tag(std::string_view tag);
// The language saved in `data_dir`'s ui_language.json, else the system's locale (LC_ALL,
// LC_MESSAGES, LANG), English when neither says.
AnswerLanguage stored_answer_language(const std::filesystem::path& data_dir);

AnswerLanguage answer_language();
void set_answer_language(AnswerLanguage language);

// The text of `key` in the current language with every "{name}" filled; an unknown key comes
// back as itself.
std::string answer_text(std::string_view key, const TextValues& values = {});
// ", " or "、" between the items of a list.
std::string_view answer_list_separator();
// Every key of the table, for the check that walks it.
std::vector<std::string_view> answer_text_keys();
std::string answer_text_in(AnswerLanguage language, std::string_view key, const TextValues& values = {});

}  // namespace tovrinax::mcp
