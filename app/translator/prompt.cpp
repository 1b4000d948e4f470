#include "translator/prompt.hpp"

#include "glossary/active.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/answer_markup.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tovrinax::translator {
namespace {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;
using meeting_search::is_white_space;
using meeting_search::trim_white_space;

std::string trim_unicode(std::string_view text) { return std::string(trim_whitespace(text)); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Every run of white space made one space, none at either end.
std::u32string collapse_white_space(std::u32string_view text) {
  std::u32string out;
  bool gap = false;
  for (char32_t c : text) {
    if (is_white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

// The length of the chat template's turn marker that opens `text`, 0 when none opens it. Every
// marker ends at its first ">" ("<|im_end|>", "<｜end｜>", "<end_of_turn>") or "]" ("[INST]"):
// a marker's name holds neither.
std::size_t opening_marker_length(std::string_view text) {
  if (first_template_marker(text) != 0) return 0;
  auto end = text.find(text.starts_with('[') ? ']' : '>');
  return end == std::string_view::npos ? text.size() : end + 1;
}

// The answer without the turn markers a model wrote as text: the turn it opened itself
// ("<|im_start|>assistant", "<start_of_turn>model") before its words, and whatever follows the
// first marker after them, where it ended its turn and went on writing the next ones.
std::string without_turn_markers(std::string text) {
  for (;;) {
    auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    auto length = opening_marker_length(std::string_view(text).substr(start));
    if (length == 0) break;
    text.erase(0, start + length);
    for (std::string_view role : {"assistant", "model"}) {
      if (!text.starts_with(role)) continue;
      auto after = std::string_view(text).substr(role.size());
      if (after.empty() || after.front() == '\n' || after.front() == '\r' || first_template_marker(after) == 0)
        text.erase(0, role.size());
    }
  }
  text.resize(std::min(text.size(), first_template_marker(text)));
  return text;
}

std::string_view dedicated_name(TranslationLanguage language) {
  if (language == zh_tw_language) return "繁体中文";
  if (language == zh_cn_language) return "中文";
  if (language == yue_language) return "粤语";
  return {};
}

}  // namespace

std::string translation_system_prompt(TranslationLanguage language) {
  std::string prompt = "You are a real-time meeting interpreter. Translate the user's message into ";
  prompt += language_name(language);
  prompt +=
      ". Reply with the translation only: no explanations, notes, quotes or romanization. Keep names, numbers and "
      "technical terms accurate. The text comes from speech recognition and may contain small errors; translate the "
      "intended meaning.";
  if (language == zh_tw_language)
    prompt += " Use Traditional Chinese characters and Taiwan vocabulary (例如：軟體、影片、網路、資訊、專案、伺服器), never "
              "Simplified Chinese.";
  return prompt;
}

std::string translation_system_prompt_with_context(TranslationLanguage language,
                                                   const std::optional<std::string>& previous) {
  auto prompt = translation_system_prompt(language);
  if (!previous) return prompt;
  const auto chars = decode_utf8(*previous);  // `trimmed` looks into it
  auto trimmed = trim_white_space(chars);
  if (trimmed.empty()) return prompt;
  if (trimmed.size() > 160) trimmed = trimmed.substr(trimmed.size() - 160);
  prompt += "\n\nFor context only, the previous sentence was: <previous>";
  prompt += encode_utf8(trimmed);
  prompt += "</previous>. Do not translate or repeat it; translate only the user's message.";
  return prompt;
}

std::string dedicated_model_prompt(TranslationLanguage language, std::string_view text) {
  std::string prompt;
  if (auto chinese = dedicated_name(language); !chinese.empty()) {
    prompt = "将以下文本翻译为 ";
    prompt += chinese;
    prompt += "，注意只需要输出翻译后的结果，不要额外解释：\n\n";
  } else {
    prompt = "Translate the following text into ";
    prompt += language_name(language);
    prompt += ". Note that you should only output the translated result without any additional explanation:\n\n";
  }
  prompt += text;
  return prompt;
}

std::optional<std::string> live_translation_glossary_hint(App& app, bool chinese) {
  auto glossary = glossary::current_active_glossary(app);
  if (!glossary || meeting_search::is_blank(glossary->prompt_lines)) return std::nullopt;
  std::string hint = chinese ? "\n\n專有名詞（這個專案的詞彙表，請使用這些正確寫法；備註可能寫了固定譯法）：\n"
                             : "\n\nProper nouns (this project's glossary; use these spellings, and notes may give fixed "
                               "translations):\n";
  hint += glossary->prompt_lines;
  return hint;
}

std::uint32_t translation_answer_budget(std::string_view text, bool reasoning) {
  auto chars = utf8_char_count(text);
  std::uint64_t budget = std::clamp<std::uint64_t>(3 * static_cast<std::uint64_t>(chars) + 32, 64, 512);
  return static_cast<std::uint32_t>(budget + (reasoning ? 2048 : 0));
}

bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'。' || c == U'！' || c == U'？' || c == U'．' || c == U'؟' ||
         c == U'।' || c == U'۔';
}

// A sentence the model loops over until its token limit ("ありがとうございました。ありがとうございました。
// …") kept once, and the start of one more copy that the limit cut off dropped. A loop is three
// copies or more in a row, or two cut off by the limit; two alone are the speaker's ("Thank you.
// Thank you.").
std::u32string without_repeated_sentences(std::u32string_view text) {
  struct Run {
    std::u32string_view sentence;  // trimmed
    std::size_t from = 0;          // where the run's first copy begins in the text
    std::size_t first_end = 0;     // where that copy (and the space after it) ends
    std::size_t end = 0;           // where the run's last copy ends
    std::size_t copies = 0;
  };
  std::vector<Run> runs;
  for (std::size_t from = 0, at = 0; from < text.size(); from = at) {
    while (at < text.size() && !ends_sentence(text[at])) ++at;
    while (at < text.size() && (ends_sentence(text[at]) || is_white_space(text[at]))) ++at;
    const auto sentence = trim_white_space(text.substr(from, at - from));
    if (!runs.empty() && runs.back().sentence == sentence) {
      ++runs.back().copies;
      runs.back().end = at;
    } else {
      runs.push_back({sentence, from, at, at, 1});
    }
  }
  // The last copy the limit cut off: an unfinished start of the sentence looped over before it.
  bool cut_off = false;
  if (runs.size() >= 2) {
    const auto& tail = runs.back();
    const auto& looped = runs[runs.size() - 2];
    cut_off = tail.copies == 1 && !tail.sentence.empty() && !ends_sentence(tail.sentence.back()) &&
              looped.copies >= 2 && looped.sentence.starts_with(tail.sentence);
    if (cut_off) runs.pop_back();
  }
  std::u32string kept;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const bool loop = runs[i].copies >= 3 || (cut_off && i + 1 == runs.size());
    kept += text.substr(runs[i].from, (loop ? runs[i].first_end : runs[i].end) - runs[i].from);
  }
  return std::u32string(trim_white_space(kept));
}

// `text` without the blocks between `open` and `close` (an unclosed one takes the rest with it) and
// without a closing tag left alone.
void erase_blocks(std::string& text, std::string_view open, std::string_view close) {
  drop_tagged_blocks(text, open, close);
  for (auto at = text.find(close); at != std::string::npos; at = text.find(close)) text.erase(at, close.size());
}

std::string clean_translation_reply(std::string_view answer) {
  std::string text(answer);
  erase_blocks(text, "<think>", "</think>");
  // The sentence before, which the prompt gives in these tags, written back: never the line's
  // translation.
  const auto before_context = text.size();
  erase_blocks(text, "<previous>", "</previous>");
  const bool wrote_context = text.size() != before_context;
  text = trim_unicode(without_turn_markers(std::move(text)));
  // Markdown around the whole answer: a code block (its opening line may name a language) or bold.
  if (starts_with(text, "```") && text.size() >= 6 && text.ends_with("```")) {
    auto body = std::string_view(text).substr(0, text.size() - 3);
    auto line_end = body.find('\n');
    text = trim_unicode(line_end == std::string_view::npos ? body.substr(3) : body.substr(line_end + 1));
  }
  if (starts_with(text, "**") && text.size() > 4 && text.ends_with("**") &&
      std::string_view(text).substr(2, text.size() - 4).find("**") == std::string_view::npos)
    text = trim_unicode(std::string_view(text).substr(2, text.size() - 4));
  for (std::string_view label : {"Translation:", "translation:", "翻譯：", "翻譯:", "译文：", "譯文："}) {
    if (starts_with(text, label)) text = trim_unicode(std::string_view(text).substr(label.size()));
  }
  static constexpr std::array<std::pair<char32_t, char32_t>, 5> quotes{
      {{U'"', U'"'}, {U'“', U'”'}, {U'「', U'」'}, {U'『', U'』'}, {U'\'', U'\''}}};
  auto chars = decode_utf8(text);
  for (auto [open, close] : quotes) {
    if (chars.size() >= 2 && chars.front() == open && chars.back() == close) {
      auto inner = std::u32string_view(chars).substr(1, chars.size() - 2);
      if (inner.find(open) == std::u32string_view::npos && inner.find(close) == std::u32string_view::npos)
        chars = std::u32string(trim_white_space(inner));
      break;
    }
  }
  // What is left beside the sentence written back without a letter or a digit (its full stop)
  // says nothing of the line.
  if (wrote_context && classify_text_script(encode_utf8(chars)) == TextScript::no_letters &&
      std::ranges::none_of(chars, [](char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }))
    return {};
  return encode_utf8(without_repeated_sentences(collapse_white_space(chars)));
}

std::string one_line_preview(std::string_view text) {
  auto line = collapse_white_space(decode_utf8(text));
  if (line.size() <= 160) return encode_utf8(line);
  line.resize(160);
  auto cut = encode_utf8(line);
  cut.append("…");
  return cut;
}

std::optional<std::string> shared_model_label(const std::optional<LiveRoute>& a, const std::optional<LiveRoute>& b) {
  if (!a || !b || a->provider == "builtin-ai") return std::nullopt;
  if (!equal_ignoring_ascii_case(a->provider, b->provider)) return std::nullopt;
  auto model_a = trim_unicode(a->model);
  if (!equal_ignoring_ascii_case(model_a, trim_unicode(b->model))) return std::nullopt;
  if (!model_a.empty()) return model_a;
  return fmt::format("{} (loaded)", a->provider);
}

}  // namespace tovrinax::translator
