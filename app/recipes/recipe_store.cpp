/*
 * Builds the built-in recipes from a constant table and keeps the user's own in one JSON file,
 * which is read and rewritten as a whole for every change. A save refuses built-in ids,
 * normalises, validates, loads the store, replaces or appends, then writes. Loading applies the
 * same rules as saving, so an entry left out when loading is also absent from the next write.
 * Nothing is held in memory between calls: the file is the only shared state.
 */
#include "recipes/recipe_store.hpp"

#include "core/kept_file.hpp"
#include "core/uuid.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/whole_file.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace tovrinax::recipes {
namespace {

namespace fs = std::filesystem;

// These limits count characters, not bytes, so Chinese text gets the same room as English. A name
// or prompt over its limit is refused, while a description is merely cut.
constexpr std::size_t max_name_chars = 60;
constexpr std::size_t max_description_chars = 200;
constexpr std::size_t max_prompt_chars = 4000;
constexpr std::size_t max_checklist_items = 30;

// The version is written as 1 and not consulted when loading.
struct StoreFile {
  std::uint64_t version = 0;
  std::vector<Recipe> recipes;
};
constexpr auto record_layout(std::type_identity<StoreFile>) {
  using S = StoreFile;
  // Both fields are defaulted, so a store without a version, such as {"recipes":[…]}, still reads.
  return record<S>("StoreFile", field<&S::version>("version").defaulted(), field<&S::recipes>("recipes").defaulted());
}

// The views point at string literals, so a row owns nothing and make_builtin_recipe copies what it
// needs.
struct BuiltinText {
  std::string_view id;
  RecipeScope scope;
  RecipeInput input;
  // The name and the description are catalogue keys; the prompt follows the output language.
  std::string_view name_key, description_key, prompt_zh, prompt_en;
  // When set, make_builtin_recipe fills in the scorecard items that the prompt's "{{checklist}}"
  // refers to.
  bool checklist = false;
};

// Both language versions must keep the same length: the conditional in make_builtin_recipe picks
// one array or the other, which needs a single type. Keep the items in the same order too, so that
// they stay translations of each other.
constexpr std::array<std::string_view, 6> scorecard_zh = {
    "預算：有沒有談到預算或價格範圍",          "時程：有沒有談到上線／交期／決策時間", "決策者：誰負責拍板、還有誰會參與決定",
    "需求痛點：客戶目前遇到什麼問題",          "競爭對手：有沒有提到其他方案或廠商",   "下一步：有沒有約定具體的下一步和時間"};
constexpr std::array<std::string_view, 6> scorecard_en = {
    "Budget: was a budget or price range discussed",
    "Timeline: was go-live / delivery / decision timing discussed",
    "Decision makers: who signs off, who else is involved",
    "Pain points: what problems the client has today",
    "Competitors: were other solutions or vendors mentioned",
    "Next steps: was a concrete next step and date agreed"};

// Row order is listing order, and the tests address rows by index. Rows do not pass through
// broken_rule, which is why the last one may have the example scope and empty prompts, both
// refused for a user's recipe.
constexpr std::array<BuiltinText, 6> builtin_texts = {{
    {"builtin:todos", RecipeScope::both, RecipeInput::summary, "recipe.todosName", "recipe.todosAbout",
     "列出所有待辦事項，輸出成 Markdown 表格，欄位：事項｜負責人｜期限｜出處。\n"
     "- 負責人或期限沒提到就寫「未提及」，不要猜。\n"
     "- 專案範圍時，出處寫會議名稱和日期；已經完成的待辦不要列。\n"
     "- 表格後面用一句話提醒最急的一件事。",
     "List all action items as a Markdown table with columns: Task | Owner | Due | Source.\n"
     "- Write \"not mentioned\" when the owner or due date was not said; do not guess.\n"
     "- For a project, the source is the meeting name and date; leave out finished items.\n"
     "- After the table, one sentence on the most urgent item."},
    {"builtin:weekly-report", RecipeScope::both, RecipeInput::summary, "recipe.weeklyName", "recipe.weeklyAbout",
     "根據內容寫一份週報，給主管看，簡潔、條列。四節：\n"
     "## 本週進度\n"
     "## 重要決定\n"
     "## 風險／卡關\n"
     "## 下週計畫\n"
     "每節 3–6 點；沒有內容就寫「（無）」。數字、日期照原文。",
     "Write a concise weekly report for a manager, as bullet points, in four sections:\n"
     "## Progress this week\n"
     "## Key decisions\n"
     "## Risks / blockers\n"
     "## Plan for next week\n"
     "3–6 points per section; write \"(none)\" when empty. Keep numbers and dates as written."},
    {"builtin:client-email", RecipeScope::meeting, RecipeInput::summary, "recipe.clientEmailName",
     "recipe.clientEmailAbout",
     "以「我方」的身分寫一封會後追蹤 email 草稿給客戶，正式、有禮貌、台灣商業書信語氣。\n"
     "包含：主旨一行（開頭寫「主旨：」）、感謝撥空、會議重點回顧（3–5 點）、雙方待辦（誰、何時）、下一步／下次會議。\n"
     "不要編造會議沒提到的承諾或數字；不確定的地方用【請確認】標示。",
     "As our side (「我方」), draft a formal, polite follow-up email to the client after the meeting.\n"
     "Include: a subject line (starting with \"Subject:\"), thanks for their time, a recap of key points (3–5), "
     "action items for both sides (who, when), next step / next meeting.\n"
     "Do not invent commitments or numbers that were not mentioned; mark uncertain parts with [please confirm]."},
    {"builtin:line-message", RecipeScope::meeting, RecipeInput::summary, "recipe.chatName",
     "recipe.chatAbout",
     "寫一則會後追蹤用的 LINE 訊息草稿：口語但有禮貌，開頭一句感謝，接著 3–5 點條列重點和待辦，最後一句確認下一步。\n"
     "整則不超過 200 字，不要用 Markdown 標題，不要編造內容。",
     "Draft a follow-up chat message (LINE / WhatsApp / Teams): casual but polite, one line of thanks, then 3–5 "
     "bullet points with key points and action items, and a last line confirming the next step.\n"
     "At most 80 words, no Markdown headings, do not invent content."},
    {"builtin:scorecard", RecipeScope::meeting, RecipeInput::transcript, "recipe.scorecardName",
     "recipe.scorecardAbout",
     "依照下面的檢查清單，逐項判斷這場會議的情況：\n"
     "{{checklist}}\n"
     "\n"
     "輸出 Markdown 表格，欄位：項目｜結果（✅ 有談到／△ 部分／❌ 沒談到）｜證據（逐字稿時間 [mm:ss] 加簡短原話，或摘要原文）。\n"
     "表格後面列出「建議下次追問」2–4 點（針對 △ 和 ❌ 的項目）。只根據內容判斷，不要猜。",
     "Check this meeting against each item of the checklist below:\n"
     "{{checklist}}\n"
     "\n"
     "Output a Markdown table with columns: Item | Result (✅ discussed / △ partly / ❌ not discussed) | Evidence "
     "(transcript time [mm:ss] plus a short quote, or summary text).\n"
     "After the table, list 2–4 \"follow-ups for next time\" (for △ and ❌ items). Judge only from the content; do "
     "not guess.",
     true},
    {"builtin:template-from-example", RecipeScope::example, RecipeInput::summary, "recipe.fromExampleName",
     "recipe.fromExampleAbout", "", ""},
}};

// The two languages are independent: a French interface with Chinese output gives the name
// "Actions à faire" over a Chinese prompt. The checklist follows the prompt's language, since both
// are read by the model.
Recipe make_builtin_recipe(const BuiltinText& text, InterfaceLanguage language, bool english_prompts) {
  Recipe recipe;
  recipe.id = std::string(text.id);
  recipe.name = lookup_message(language, text.name_key);
  recipe.description = lookup_message(language, text.description_key);
  recipe.scope = text.scope;
  recipe.input = text.input;
  recipe.prompt = std::string(english_prompts ? text.prompt_en : text.prompt_zh);
  if (text.checklist)
    for (auto item : english_prompts ? scorecard_en : scorecard_zh) recipe.checklist.emplace_back(item);
  recipe.builtin = true;
  return recipe;
}

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

// Saving runs this before validation, so the limits apply to trimmed text: a 60-character name
// with spaces around it passes.
Recipe normalised(const Recipe& given) {
  Recipe recipe = given;
  recipe.name = trimmed(given.name);
  recipe.prompt = trimmed(given.prompt);
  // Saving again changes nothing: a description already cut to 200 characters and "…" is over the
  // limit, and is cut to the same 200 and "…".
  recipe.description = truncate_with_ellipsis(trimmed(given.description), max_description_chars);
  recipe.checklist.clear();
  // Blank items vanish here, so {"  one ", "", " \t", "two"} is stored as {"one", "two"}.
  for (const auto& item : given.checklist)
    if (auto kept = trimmed(item); !kept.empty()) recipe.checklist.push_back(std::move(kept));
  // A duplicate of a built-in recipe may arrive with the flag still set; what is saved belongs to
  // the user.
  recipe.builtin = false;
  return recipe;
}

}  // namespace

// The prefix alone decides, not the table: "builtin:mine" counts as built in although no row has
// that id. An empty id does not.
bool is_builtin_id(std::string_view id) { return id.starts_with(builtin_prefix); }

// The ellipsis comes on top of the limit, so a shortened text has max_chars + 1 characters. Text
// of exactly max_chars comes back unchanged.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars) {
  if (utf8_char_count(text) <= max_chars) return std::string(text);
  return fmt::format("{}…", meeting_search::first_chars(text, max_chars));
}

std::vector<Recipe> builtin_recipes(InterfaceLanguage language, bool english_prompts) {
  std::vector<Recipe> out;
  for (const auto& text : builtin_texts) out.push_back(make_builtin_recipe(text, language, english_prompts));
  return out;
}

namespace {

// The first rule a user recipe breaks: its text's key and values.
std::optional<MessagePart> broken_rule(const Recipe& recipe) {
  // The order of the checks decides which message the user sees. The ideographic space U+3000 is
  // trimmed as well, so a name made only of such spaces is empty.
  auto name = trim_whitespace(recipe.name);
  if (name.empty()) return MessagePart{"recipe.nameEmpty"};
  if (utf8_char_count(name) > max_name_chars)
    return MessagePart{"recipe.nameTooLong", {{"n", std::to_string(max_name_chars)}}};
  // Tested before the prompt, so an example recipe with an empty prompt is told about its scope.
  if (recipe.scope == RecipeScope::example) return MessagePart{"recipe.exampleBuiltinOnly"};
  if (trim_whitespace(recipe.prompt).empty()) return MessagePart{"recipe.promptEmpty"};
  // Unlike the name, the prompt is measured untrimmed: one space and 4000 letters make 4001 and
  // fail. A save has already trimmed it by now, so this matters only to direct validation and to
  // loading.
  if (utf8_char_count(recipe.prompt) > max_prompt_chars)
    return MessagePart{"recipe.promptTooLong", {{"n", std::to_string(max_prompt_chars)}}};
  // Blank items do not count, because saving drops them: 31 entries with one blank pass as 30.
  auto items = std::count_if(recipe.checklist.begin(), recipe.checklist.end(),
                             [](const std::string& item) { return !trim_whitespace(item).empty(); });
  if (static_cast<std::size_t>(items) > max_checklist_items)
    return MessagePart{"recipe.checklistTooLong", {{"n", std::to_string(max_checklist_items)}}};
  return std::nullopt;
}

}  // namespace

// The text is looked up only here. broken_rule hands back a key and values, so loading can apply
// the same rules without knowing a language.
std::expected<void, std::string> validate_recipe(InterfaceLanguage language, const Recipe& recipe) {
  if (auto broken = broken_rule(recipe)) return std::unexpected(lookup_message(language, broken->key, broken->values));
  return {};
}

std::vector<Recipe> load_user_recipes(const fs::path& folder) {
  auto content = read_file(folder / recipes_file_name);
  if (!content) return {};
  StoreFile store;
  try {
    // An exception here gives up the whole store, whereas an entry that breaks a rule costs only
    // itself.
    store = read_json<StoreFile>(*content);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<Recipe> kept;
  for (auto& recipe : store.recipes) {
    // A reserved id in the file is skipped, so a stored entry cannot stand beside or replace a
    // built-in one. Duplicate ids are kept.
    if (is_builtin_id(recipe.id) || broken_rule(recipe)) continue;
    // The flag in the file has no say: whatever was loaded from it is a user recipe.
    recipe.builtin = false;
    kept.push_back(std::move(recipe));
  }
  return kept;
}

std::vector<Recipe> list_all_recipes(InterfaceLanguage language, const fs::path& folder,
                                     std::string_view output_language) {
  auto users = load_user_recipes(folder);
  // Names compare by bytes, so capitals come first: "Alpha", "alpha", "beta". The id settles equal
  // names, which keeps the listing steady between calls.
  std::stable_sort(users.begin(), users.end(), [](const Recipe& a, const Recipe& b) {
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
  // Any output language that is not Chinese gets the English prompts.
  auto all = builtin_recipes(language, !is_chinese_language_code(output_language));
  all.insert(all.end(), std::make_move_iterator(users.begin()), std::make_move_iterator(users.end()));
  return all;
}

// The caller must go on with the returned recipe, not the one it passed in: the id may be new and
// the texts trimmed or cut.
std::expected<Recipe, std::string> save_user_recipe(InterfaceLanguage language, const fs::path& folder,
                                                    const Recipe& given) {
  if (is_builtin_id(given.id)) return std::unexpected(lookup_message(language, "recipe.builtinReadOnly"));
  auto recipe = normalised(given);
  // A refusal leaves before the store is read or written.
  TRY(validate_recipe(language, recipe));
  auto stored = load_user_recipes(folder);
  // An empty id skips the search. A stored entry may itself lack an id, since the field is
  // defaulted, and a new recipe would otherwise overwrite it.
  auto same = recipe.id.empty() ? stored.end()
                                : std::find_if(stored.begin(), stored.end(),
                                               [&](const Recipe& r) { return r.id == recipe.id; });
  if (same != stored.end()) {
    *same = recipe;
  } else {
    // An id that is not in the store is discarded too, so saving a recipe deleted in the meantime
    // adds it under a fresh id.
    recipe.id = fmt::format("user:{}", new_uuid_v4());
    stored.push_back(recipe);
  }
  TRY(save_user_recipes(language, folder, stored));
  return recipe;
}

std::expected<void, std::string> delete_user_recipe(InterfaceLanguage language, const fs::path& folder,
                                                    std::string_view id) {
  if (is_builtin_id(id)) return std::unexpected(lookup_message(language, "recipe.builtinNotDeleted"));
  auto stored = load_user_recipes(folder);
  // Removes every entry with this id, should the file hold duplicates.
  auto removed = std::erase_if(stored, [&](const Recipe& recipe) { return recipe.id == id; });
  // With nothing removed the file is left untouched.
  if (removed == 0) return std::unexpected(recipe_not_found_text(language));
  return save_user_recipes(language, folder, stored);
}

std::expected<void, std::string> save_user_recipes(InterfaceLanguage language, const fs::path& folder,
                                                   const std::vector<Recipe>& recipes) {
  std::error_code error;
  // An existing folder is no error here, and the error_code overload reports failure without
  // throwing.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  // Works on a copy, so clearing the flags below leaves the caller's recipes alone.
  StoreFile store{1, recipes};
  for (auto& recipe : store.recipes) recipe.builtin = false;
  // The temporary file sits in the same folder so that the rename stays within one file system.
  auto written = write_file_kept(folder / recipes_file_name, folder / ".recipes.json.tmp",
                                 write_json_pretty(to_json_value(store)));
  if (!written) {
    // The outcome of this clean-up is ignored: the message must tell why the write failed.
    fs::remove(folder / ".recipes.json.tmp", error);
    return std::unexpected(lookup_message(language, "recipe.notSaved", {{"error", written.error()}}));
  }
  return {};
}

}  // namespace tovrinax::recipes
