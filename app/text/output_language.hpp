// The output language: the language in which language models write for the user (summaries,
// notes, classifications, ...), separate from the interface language. One process-wide code,
// saved in "output_language.json"; prompt builders pick their Chinese or English form by it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;

inline constexpr std::string_view output_language_file_name = "output_language.json";

// Trimmed, lower case, "_" read as "-"; empty, "auto" and "__auto__" mean Traditional Chinese ("zh-tw").
std::string normalize_output_language(std::string_view code);

void set_output_language_value(std::string_view code);
// A copy of the current code; "zh-tw" until one is set.
std::string get_output_language();
bool output_language_is_chinese();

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
std::string pick_prompt_for_current_output_language(std::string_view chinese, std::string_view english);

// Start-up: adopts the saved code; a missing or damaged file leaves the default, silently.
void load_output_language(const App& app);
void load_output_language_from(const std::filesystem::path& config_dir);

// The command `output_language_set`: sets the code and saves it, file errors ignored.
void apply_output_language(App& app, std::string_view language);

}  // namespace tovrinax
