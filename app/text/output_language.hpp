// The output language: the language in which language models write for the user (summaries,
// notes, classifications, ...), separate from the interface language. One code per App, saved in
// "output_language.json"; the prompt builders are handed it by their callers, which read it from
// the App, and pick their Chinese or English form by it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;

inline constexpr std::string_view output_language_file_name = "output_language.json";
// The code until the user chooses one: Traditional Chinese.
inline constexpr std::string_view default_output_language = "zh-tw";

// Trimmed, lower case, "_" read as "-"; empty, "auto" and "__auto__" mean Traditional Chinese ("zh-tw").
std::string normalize_output_language(std::string_view code);

// The App's output language (its state object).
class OutputLanguage {
 public:
  static constexpr std::string_view state_name = "OutputLanguage";
  // A copy of the code; `default_output_language` until one is set.
  std::string code() const;
  // Stores the code in normal form.
  void set(std::string_view code);

 private:
  mutable std::mutex mutex_;
  std::string code_{default_output_language};
};

std::shared_ptr<OutputLanguage> output_language_of(App& app);
// A copy of the App's code.
std::string get_output_language(App& app);

bool is_chinese_language_code(std::string_view code);
bool is_simplified_chinese_code(std::string_view code);

// The English name of a language that prompts use ("fr" and "fr-CA" give "French"), for the
// two-letter codes the summaries support; nothing for any other code.
std::optional<std::string_view> language_english_name(std::string_view code);

// The prompt to send for an output language: the Chinese form for Chinese (with an instruction
// to write Simplified Chinese where needed), the English form for English, and the English form
// with an instruction to answer in the language for every other one.
std::string pick_prompt_for_output_language(std::string_view language, std::string_view chinese,
                                            std::string_view english);

// Start-up: the App adopts the code saved in its data folder; a missing or damaged file leaves
// the default, silently.
void load_output_language(App& app);

// The command `output_language_set`: sets the code and saves it, file errors ignored.
void apply_output_language(App& app, std::string_view language);

}  // namespace tovrinax
