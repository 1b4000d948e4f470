/*
 * Prepares a summary for translation by a language model and tidies what comes back. The writing
 * system of the text decides which of the user's languages is the target; the Markdown is split
 * into sections small enough for one request, each with an answer budget; and the prompt names the
 * target through the same table that limits which targets can be chosen. The functions work on
 * their arguments and constant tables alone, so no call leaves state for the next. Sizes are
 * counted in characters, while the fingerprint runs over bytes.
 */
#include "bilingual/summary_text.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/llm_reply.hpp"
#include "text/writing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tovrinax::bilingual {
namespace {


// The views point into `text`, which must outlive them. One '\r' before each line break is
// dropped. Text ending in a newline gives a last empty line, and empty text gives one empty line,
// so the result is never empty.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The offset is valid because the trimmed view lies in the same buffer as `text`; for all-blank
// text it is the full length, which gives an empty view.
std::string_view trim_start(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  return text.substr(trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool blank(std::string_view text) { return trim_whitespace(text).empty(); }

// The space in each prefix is what turns away "#### deep" and "#tag". Indented headings count.
bool is_section_heading(std::string_view line) {
  auto text = trim_start(line);
  return text.starts_with("# ") || text.starts_with("## ") || text.starts_with("### ");
}

// A section longer than the limit, cut at its blank lines and gathered again.
void cut_long_section(const std::string& section, std::size_t limit, std::vector<std::string>& out) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    auto at = section.find("\n\n", start);
    pieces.push_back(section.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  std::string chunk;
  for (const auto& piece : pieces) {
    // A table joins the text before it even past the limit, so that it isn't parted from its
    // introduction; a chunk can therefore be longer than `limit`.
    bool table = trim_start(piece).starts_with('|');
    if (!chunk.empty()) {
      if (table || utf8_char_count(chunk) + utf8_char_count(piece) <= limit) {
        chunk += "\n\n";
      } else {
        out.push_back(std::move(chunk));
        chunk.clear();
      }
    }
    // A piece is never cut further: a single paragraph above the limit comes out whole.
    chunk += piece;
  }
  if (!blank(chunk)) out.push_back(std::move(chunk));
}

// The languages a summary can be translated into, as the prompt names them.
constexpr std::pair<std::string_view, std::string_view> target_names[] = {
    {"zh-TW", "台灣繁體中文"}, {"zh-CN", "简体中文（中国大陆用语）"}, {"en", "English"}, {"fr", "French"},
    {"es", "Spanish"}, {"pt-BR", "Brazilian Portuguese"}, {"ja", "Japanese"}, {"de", "German"}, {"ko", "Korean"},
    {"hi", "Hindi"}, {"vi", "Vietnamese"}, {"th", "Thai"}, {"id", "Indonesian"}, {"ms", "Malay"},
    {"yue", "Cantonese, written in Traditional Chinese characters"}, {"it", "Italian"}, {"ru", "Russian"},
    {"nl", "Dutch"}};

// The target as the prompt names it.
std::string_view target_language_name(std::string_view target) {
  for (const auto& [code, name] : target_names)
    if (code == target) return name;
  return "English";
}

}  // namespace

// Case is ignored, but the result has the table's own spelling: "ZH-hant" gives "zh-TW". The view
// refers to constant data, so it stays valid after `code` is gone.
std::optional<std::string_view> translation_target_of(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> aliases[] = {
      {"zh", "zh-CN"}, {"zh-Hans", "zh-CN"}, {"zh-Hant", "zh-TW"}, {"nan-TW", "zh-TW"}, {"pt", "pt-BR"}};
  for (const auto& [alias, target] : aliases)
    if (equal_ignoring_ascii_case(alias, code)) return target;
  for (const auto& [target, name] : target_names)
    if (equal_ignoring_ascii_case(target, code)) return target;
  return std::nullopt;
}

std::optional<std::string> summary_translation_target(std::string_view summary, std::string_view interface_language,
                                                      std::optional<std::string_view> meeting_language,
                                                      const std::vector<std::string>& meeting_languages) {
  // Digits, punctuation and accented letters count for nothing; kana covers hiragana and katakana.
  std::uint64_t han = 0, kana = 0, hangul = 0, latin = 0;
  for (char32_t c : meeting_search::decode_utf8(summary)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) ++han;
    else if (c >= 0x3040 && c <= 0x30FF) ++kana;
    else if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) ++hangul;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ++latin;
  }
  // Only the part before the first '-' or '_' is compared, so "zh-TW" and "zh-CN" are one language
  // here and a Chinese summary is not offered in the other script.
  auto base = [](std::string_view code) { return ascii_lowercase(code.substr(0, code.find_first_of("-_"))); };
  // Japanese writes kana between its characters, Korean Hangul; Chinese neither.
  std::string written = "zh";
  // Latin wins only when the other letters are fewer than about an eighth of it: 10 Han beside 90
  // Latin gives 40 < 45, beside 80 gives 40 < 40 and stays Chinese. Japanese needs kana for at
  // least a quarter of the Han count, so a stray kana in a Chinese text doesn't tip it. With no
  // letters at all, "zh" stands.
  if (4 * (han + kana + hangul) < latin / 2) written = base(latin_language_tag(summary).value_or("en"));
  else if (hangul > han + kana) written = "ko";
  else if (kana > 0 && 4 * kana >= han) written = "ja";
  // Order is preference. Codes such as "auto" may go in unchecked, since they resolve to no target
  // below; repeated ones do no harm.
  std::vector<std::string_view> candidates = {interface_language};
  if (meeting_language) candidates.push_back(*meeting_language);
  for (const auto& language : meeting_languages) candidates.push_back(language);
  candidates.push_back("en");
  for (auto candidate : candidates) {
    auto target = translation_target_of(candidate);
    if (target && base(*target) != written) return std::string(*target);
  }
  // Reached only for a summary taken as English, since otherwise the closing "en" candidate has
  // already been returned.
  return std::nullopt;
}

std::string summary_source_hash(std::string_view summary, const std::optional<std::string>& notes) {
  std::string joined(trim_whitespace(summary));
  // The separator keeps the two parts apart: without it, moving text from the end of the summary
  // to the start of the notes could leave the hash unchanged.
  joined += "\n\x01\n";
  joined += trim_whitespace(notes.value_or(""));
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes are read as unsigned because a negative char would be sign-extended and flip the upper
  // bits in the XOR. The multiplication is meant to wrap at 64 bits.
  for (unsigned char byte : trim_whitespace(joined)) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

// Works in three passes: split at headings, cut what is too long, then merge neighbours. Merging
// comes last so that the short remainder of a cut section can join the section after it. The order
// of the text is kept.
std::vector<std::string> split_summary_sections(std::string_view markdown, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\r' && i + 1 < markdown.size() && markdown[i + 1] == '\n') continue;
    text.push_back(markdown[i]);
  }
  std::vector<std::string> sections;
  std::string current;
  for (auto line : lines_of(text)) {
    // Blank lines ahead of the first heading stay with it and don't become a section of their own.
    if (is_section_heading(line) && !blank(current)) {
      sections.push_back(std::move(current));
      current.clear();
    }
    current.append(line).push_back('\n');
  }
  if (!blank(current)) sections.push_back(std::move(current));

  std::vector<std::string> cut;
  for (auto& section : sections) {
    if (utf8_char_count(section) <= limit) cut.push_back(std::move(section));
    else cut_long_section(section, limit, cut);
  }
  std::vector<std::string> merged;
  for (auto& section : cut) {
    // Only the last merged section is tried, with its current length, so the excess from the added
    // blank line never grows beyond two characters.
    if (!merged.empty() && utf8_char_count(merged.back()) + utf8_char_count(section) <= limit) {
      auto& last = merged.back();
      while (!last.empty() && meeting_search::is_white_space(static_cast<unsigned char>(last.back()))) last.pop_back();
      last += "\n\n";
      // Leading newlines go, so that the joint is the one blank line just added.
      std::string_view rest = section;
      while (rest.starts_with('\n')) rest.remove_prefix(1);
      last += rest;
    } else {
      merged.push_back(std::move(section));
    }
  }
  return merged;
}

// Wider than the test for a section start: after indentation any '#' counts, whatever the level
// and with or without a space.
std::size_t count_markdown_headings(std::string_view text) {
  std::size_t count = 0;
  for (auto line : lines_of(text))
    if (trim_start(line).starts_with('#')) ++count;
  return count;
}

// A target missing from the table is named as English. Rule 6 continues the numbering of the fixed
// text, so a rule added there has to move it.
std::string bilingual_system_prompt(std::string_view target, const std::optional<std::string>& glossary_block,
                                    bool notes_section) {
  std::string prompt = "你是專業的會議記錄翻譯。把使用者給你的 Markdown 翻譯成";
  prompt += target_language_name(target);
  prompt +=
      "。\n規則：\n1. 只翻譯，不增加、不刪除、不合併、不改寫內容；不要加任何說明或前言。\n2. "
      "完整保留 Markdown 結構：標題層級（#）、清單符號與縮排、編號、表格的欄數與分隔線、粗體、連結。\n3. "
      "連結網址、時間點（例如 [12:34]、03:10）、數字、金額、日期照原樣保留。\n4. 人名維持原文寫法（不要音譯）。\n5. 只輸出譯文。";
  if (notes_section)
    prompt +=
        "\n6. 這一段是「我的筆記＋AI 補充」：使用者自己寫的筆記行（第一層清單項目，含時間）保留原文，並在行尾加上括號附翻譯，例如「- "
        "[03:10] 報價要含稅？（Should the quote include tax?）」；其餘 AI 補充的內容（第二層清單）整句翻譯。";
  // A blank glossary is skipped together with its closing remark, which would otherwise point to a
  // list that isn't there.
  if (glossary_block && !blank(*glossary_block)) {
    prompt += "\n\n";
    prompt += trim_whitespace(*glossary_block);
    prompt += "\n（專有名詞照詞彙表的寫法；備註裡有英文寫法時，譯文用那個英文寫法。）";
  }
  return prompt;
}

std::string clean_summary_translation_reply(std::string_view answer) {
  // Reasoning has to go first, since the fence is recognised only at the very start of the text.
  auto stripped = summary::strip_think_blocks(answer);
  std::string text(trim_whitespace(stripped.text));
  if (text.size() > 2 && text.starts_with("```")) {
    auto newline = text.find('\n');
    // The whole opening line is dropped, whatever language tag it has. The closing fence is
    // optional, so an answer that breaks off keeps its text.
    text = newline == std::string::npos ? std::string() : text.substr(newline + 1);
    while (!text.empty() && meeting_search::is_white_space(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.size() > 2 && text.ends_with("```")) text.resize(text.size() - 3);
    text = std::string(trim_whitespace(text));
  }
  return text;
}

std::uint32_t section_answer_budget(std::string_view section) {
  // The floor holds up to 170 characters (1022) and the cap is met at 2560 (8192), so the final
  // cast to 32 bits loses nothing.
  auto chars = static_cast<std::uint64_t>(utf8_char_count(section));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(3 * chars + 512, 1024), 8192));
}

}  // namespace tovrinax::bilingual
