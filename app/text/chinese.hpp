// Chinese text helpers: the Taiwan language-code test, Simplified to Traditional conversion
// (Taiwan usage, and Hong Kong usage for the summaries) and back (mainland usage, for the
// catalogue's Simplified texts), full Unicode lower-casing, and the
// removal of a recognition prompt that a speech model echoed into its transcript.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

// True only for "zh-tw" in any ASCII case, blanks around it and "_" for "-" allowed.
bool is_zh_tw_language(const std::optional<std::string>& code);

// Simplified to Traditional Chinese with Taiwan's words and phrases, except that 通过/通過 always
// become 通過 and 文件 stays 文件 (not 檔案) unless it is the start of 文件名 or 文件夾. A text
// already in Traditional characters is converted the same way, so mainland words written in them
// (軟件, 信息) become Taiwan's; the phrases of traditional_phrases.txt and taiwan_phrases.txt keep
// the words that OpenCC's tables alone would get wrong (最多只能, not 最多隻能).
// Gives the text unchanged when the converter cannot be created.
std::string convert_to_traditional_chinese(std::string_view text);

// Creates the Taiwan converter ahead of its first use (it loads its dictionaries, which takes a
// moment); blocking, so callers run it on a background thread.
void prepare_traditional_chinese_converter();

// Traditional Chinese as written in Taiwan to Simplified Chinese with mainland words and phrases
// (軟體 becomes 软件), quoted with the mainland's “ ” and ‘ ’ where Taiwan writes 「 」 and 『 』;
// the characters unchanged when the converter cannot be created.
std::string convert_to_simplified_chinese(std::string_view text);

// Traditional characters to Simplified ones, one character at a time (OpenCC's t2s): the words
// stay as they were written (軟體 becomes 软体, not 软件); unchanged when the converter cannot
// be created.
std::string convert_to_simplified_characters(std::string_view text);

// True for Chinese as written on the mainland: "zh" (the meeting language a Simplified Chinese
// interface starts with, listed beside Traditional Chinese, "zh-TW"), "zh-CN", "zh-Hans…" and
// "zh-SG", in any case, blanks around it and "_" for "-" allowed.
bool is_mainland_chinese_language(const std::optional<std::string>& code);

// The whole text through the Hong Kong converter, with the phrases of traditional_phrases.txt
// (最多只能, not 最多隻能); unchanged when it cannot be created.
std::string convert_to_hong_kong_chinese(std::string_view text);

// The text trimmed, and converted to Taiwan usage when the language is zh-TW.
std::string to_traditional_if_chinese(std::string_view text, const std::optional<std::string>& language);

// The transcript without an echo of the recognition prompt at its start.
std::string strip_prompt_echo(std::string_view text, std::string_view prompt);


// The tables of traditional_phrases.txt and taiwan_phrases.txt, built into the program.
std::string_view traditional_phrases_source();
std::string_view taiwan_phrases_source();

// One OpenCC converter for a standard configuration ("s2twp.json", "s2hk.json"). Creation is
// tried once; a converter that could not be created logs why once and returns its input.
class ChineseConverter {
 public:
  // `own_phrases` (lines of "phrase<TAB>form", "#" for notes) are looked up ahead of the phrase
  // tables of the configuration, which must then be "s2twp.json" or "s2hk.json".
  ChineseConverter(std::string config, std::string name, std::string_view own_phrases = {});
  ~ChineseConverter();
  ChineseConverter(const ChineseConverter&) = delete;
  ChineseConverter& operator=(const ChineseConverter&) = delete;

  // False when creation failed; creates it on first use.
  bool available();
  // The converted text, or the input when the converter is unavailable.
  std::string convert(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrinax
