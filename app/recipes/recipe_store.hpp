// Recipes: named, reusable instructions for the language model, run over a meeting, a project or
// a pasted example. Six are built in (made anew on every request, in the interface and output
// languages, read-only); the user's own live in "recipes.json" of the data folder.
#pragma once

#include "records/record.hpp"
#include "text/messages.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::recipes {

enum class RecipeScope { meeting, project, both, example };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<RecipeScope>) {
  return {"meeting", "project", "both", "example"};
}

enum class RecipeInput { summary, transcript };
constexpr std::array<std::string_view, 2> variant_names(std::type_identity<RecipeInput>) {
  return {"summary", "transcript"};
}

struct Recipe {
  std::string id;  // "builtin:<slug>", "user:<uuid>", or empty for a new one
  std::string name;
  std::string description;
  RecipeScope scope = RecipeScope::both;
  RecipeInput input = RecipeInput::summary;
  std::string prompt;  // may hold "{{checklist}}"
  std::vector<std::string> checklist;
  bool builtin = false;
};
constexpr auto record_layout(std::type_identity<Recipe>) {
  using R = Recipe;
  return record<R>("Recipe", field<&R::id>("id").defaulted(), field<&R::name>("name").defaulted(),
                   field<&R::description>("description").defaulted(), field<&R::scope>("scope").defaulted(),
                   field<&R::input>("input").defaulted(), field<&R::prompt>("prompt").defaulted(),
                   field<&R::checklist>("checklist").defaulted(), field<&R::builtin>("builtin").defaulted());
}

inline constexpr std::string_view builtin_prefix = "builtin:";
inline std::string recipe_not_found_text(InterfaceLanguage language) { return lookup_message(language, "recipe.notFound"); }
inline constexpr std::string_view recipes_file_name = "recipes.json";

bool is_builtin_id(std::string_view id);

// The six built-in recipes in their fixed order: names and descriptions in the interface
// language, prompts and checklists (the model's instructions) in English or Chinese.
std::vector<Recipe> builtin_recipes(InterfaceLanguage language, bool english_prompts);

// The first rule a user recipe breaks, in `language`, or nothing.
std::expected<void, std::string> validate_recipe(InterfaceLanguage language, const Recipe& recipe);

// The stored user recipes that are valid and not built in, in stored order; a missing or damaged
// file gives none.
std::vector<Recipe> load_user_recipes(const std::filesystem::path& folder);
// The built-ins (in the interface language `language`; their prompts in Chinese for a Chinese
// output language, else in English), then the user's by name and id.
std::vector<Recipe> list_all_recipes(InterfaceLanguage language, const std::filesystem::path& folder,
                                     std::string_view output_language);

// Normalised and validated, then stored in place of the recipe with its id or appended with a new
// one; answers the stored recipe. The changes refuse in `language`.
std::expected<Recipe, std::string> save_user_recipe(InterfaceLanguage language, const std::filesystem::path& folder,
                                                    const Recipe& recipe);
std::expected<void, std::string> delete_user_recipe(InterfaceLanguage language, const std::filesystem::path& folder,
                                                    std::string_view id);
// The whole store, through ".recipes.json.tmp" and a rename.
std::expected<void, std::string> save_user_recipes(InterfaceLanguage language, const std::filesystem::path& folder,
                                                   const std::vector<Recipe>& recipes);

// `text` with more than `max_chars` characters: its first `max_chars` and "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max_chars);

}  // namespace tovrinax::recipes
