/*
 * Holds one language code per App, made on first use in the App's state store, and chooses prompts
 * by such codes. Codes are normalized on the way in, so readers of the state compare against one
 * spelling. At start the saved file feeds the state; a later change sets the state first and then
 * saves what the state holds. Picking a prompt touches no state and works from the code it is
 * handed.
 */
#include "text/output_language.hpp"

#include "core/app.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "text/language_tag.hpp"
#include "text/settings_file.hpp"

#include <array>
#include <utility>

namespace tovrinax {
namespace {

// The size must match the rows: with fewer than 29 the rest would be pairs with an empty key,
// which an empty code would match instead of getting nullopt.
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> english_names{{
    {"en", "English"},    {"zh", "Chinese"},   {"de", "German"},    {"es", "Spanish"},  {"ru", "Russian"},
    {"ko", "Korean"},     {"fr", "French"},    {"ja", "Japanese"},  {"pt", "Portuguese"}, {"it", "Italian"},
    {"nl", "Dutch"},      {"pl", "Polish"},    {"ar", "Arabic"},    {"hi", "Hindi"},    {"ta", "Tamil"},
    {"tr", "Turkish"},    {"vi", "Vietnamese"}, {"th", "Thai"},     {"id", "Indonesian"}, {"sv", "Swedish"},
    {"cs", "Czech"},      {"da", "Danish"},    {"fi", "Finnish"},   {"el", "Greek"},    {"he", "Hebrew"},
    {"hu", "Hungarian"},  {"no", "Norwegian"}, {"ro", "Romanian"},  {"uk", "Ukrainian"},
}};

constexpr std::string_view simplified_instruction =
    "\n\n請全部使用簡體中文（简体中文）輸出，JSON 的鍵、id 和 [mm:ss] 時間保持原樣。";

}  // namespace

std::string normalize_output_language(std::string_view code) {
  // Tested before folding, which reads "_" as "-" and would leave a text that no longer equals
  // "__auto__".
  if (lowercase_unicode(trim_whitespace(code)) == "__auto__") return std::string(default_output_language);
  std::string text = fold_language_tag(code);
  if (text.empty() || text == "auto") return std::string(default_output_language);
  return text;
}

std::string OutputLanguage::code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

void OutputLanguage::set(std::string_view code) {
  // Normalized before the lock is taken, so the mutex is held only for the move.
  std::string normal = normalize_output_language(code);
  std::lock_guard lock(mutex_);
  code_ = std::move(normal);
}

std::shared_ptr<OutputLanguage> output_language_of(App& app) { return app.state().get_or_make<OutputLanguage>(); }

std::string get_output_language(App& app) { return output_language_of(app)->code(); }

bool is_chinese_language_code(std::string_view code) {
  return lowercase_unicode(trim_whitespace(code)).starts_with("zh");
}

bool is_simplified_chinese_code(std::string_view code) {
  std::string text = fold_language_tag(code);
  return text.starts_with("zh-cn") || text.starts_with("zh-hans") || text.starts_with("zh-sg");
}

std::optional<std::string_view> language_english_name(std::string_view code) {
  std::string text = fold_language_tag(code);
  // Without a "-" find gives npos and substr keeps the whole code.
  std::string_view primary = std::string_view(text).substr(0, text.find('-'));
  for (const auto& [known, name] : english_names)
    if (primary == known) return name;
  return std::nullopt;
}

std::string pick_prompt_for_output_language(std::string_view language, std::string_view chinese,
                                            std::string_view english) {
  std::string code = normalize_output_language(language);
  // Must come before the plain "zh" test, which "zh-cn" would pass as well and so lose the extra
  // instruction.
  if (is_simplified_chinese_code(code)) return std::string(chinese) + std::string(simplified_instruction);
  if (code.starts_with("zh")) return std::string(chinese);
  if (code.starts_with("en")) return std::string(english);
  std::string_view name = language_english_name(code).value_or("the user's language");
  return std::string(english) + "\n\nRespond in " + std::string(name) +
         " (keep JSON keys, ids and [mm:ss] times exactly as specified).";
}

void load_output_language(App& app) {
  auto dir = app.data_dir();
  if (!dir) return;
  if (auto code = text_files::read_language_file(*dir / output_language_file_name)) output_language_of(app)->set(*code);
}

void apply_output_language(App& app, std::string_view language) {
  auto state = output_language_of(app);
  state->set(language);
  // Saved from the state, not from the argument: "AUTO" is written as "zh-tw".
  if (auto dir = app.data_dir()) text_files::write_language_file(*dir / output_language_file_name, state->code());
}

}  // namespace tovrinax
