// The text side of translating a meeting's summary: the language it goes into, the fingerprint
// of the translated source, the sections the model gets one at a time, the system prompt and the
// cleaning of the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::bilingual {

inline constexpr std::size_t section_limit = 2400;

// A language code of the user's as a translation target: an interface language's code, or a
// meeting language's ("zh" is written in Simplified Chinese, Taiwanese "nan-TW" in Traditional,
// "pt" as Brazilian Portuguese); none for "auto" and for a language the prompt cannot name.
std::optional<std::string_view> translation_target_of(std::string_view code);
// The language a summary is translated into: the first of the user's languages that the summary
// is not written in (the interface language, then the meeting language chosen for transcription
// when it names one, then every language the user's meetings are spoken in, as the first run and
// the settings chose them, then English); none when the summary is written in all of them. A
// summary mostly in Chinese characters counts as Chinese, as Japanese with kana among them, as
// Korean in Hangul, and one in Latin letters as the language CLD2 reads in it (English when it
// reads none).
std::optional<std::string> summary_translation_target(std::string_view summary, std::string_view interface_language,
                                                      std::optional<std::string_view> meeting_language,
                                                      const std::vector<std::string>& meeting_languages = {});
// 16 lowercase hexadecimal digits of FNV-1a over the trimmed summary and notes.
std::string summary_source_hash(std::string_view summary, const std::optional<std::string>& notes);
// Sections at headings of levels 1 to 3, long ones cut at blank lines (tables stay with the text
// before them), neighbours merged while they fit the limit. Limits count characters.
std::vector<std::string> split_summary_sections(std::string_view markdown, std::size_t limit);
std::size_t count_markdown_headings(std::string_view text);
std::string bilingual_system_prompt(std::string_view target, const std::optional<std::string>& glossary_block,
                                    bool notes_section);
// Reasoning removed, trimmed, a wrapping code fence removed.
std::string clean_summary_translation_reply(std::string_view answer);
// The answer budget of one section: min(max(3 × characters + 512, 1024), 8192).
std::uint32_t section_answer_budget(std::string_view section);

}  // namespace tovrinax::bilingual
