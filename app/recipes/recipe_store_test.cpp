/*
 * Runs the recipe store through its public functions against a real folder, writing and reading
 * the JSON file as raw text where its exact form matters. Every test has its own temporary
 * directory, whose "data" folder does not exist at first, so the first save must create it.
 * Expected names and messages are spelled out, which ties these tests to the message catalogue as
 * well.
 */
#include "recipes/recipe_store.hpp"

#include "records/json.hpp"
#include "testing/temp_dir.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovrinax::recipes {
namespace {

namespace fs = std::filesystem;

// Reduces recipes to their ids, so one comparison checks both membership and order.
std::vector<std::string> ids(const std::vector<Recipe>& recipes) {
  std::vector<std::string> out;
  for (const auto& recipe : recipes) out.push_back(recipe.id);
  return out;
}

// The smallest recipe that passes validation: a name and a prompt, the rest at defaults. An empty
// id makes a save treat it as new.
Recipe user_recipe(std::string name, std::string id = "") {
  Recipe recipe;
  recipe.id = std::move(id);
  recipe.name = std::move(name);
  recipe.prompt = "Summarise.";
  return recipe;
}

constexpr auto zh = InterfaceLanguage::zh_tw;
constexpr auto en = InterfaceLanguage::en;

class RecipeStore : public ::testing::Test {
 protected:
  // Creates the folder itself because a test may call this before any save. Binary mode keeps line
  // ends as given.
  void write(const std::string& content) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "recipes.json", std::ios::binary) << content;
  }
  // A missing file gives an empty string, so it can also show that nothing was written.
  std::string stored() {
    std::ifstream file(folder_ / "recipes.json", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }
  // Skips the six built-ins at the front. The result is in listing order, by name and id; use
  // load_user_recipes to see stored order.
  std::vector<std::string> users() {
    auto all = list_all_recipes(zh, folder_, "zh-tw");
    return ids({all.begin() + 6, all.end()});
  }
  tovrinax::testing::TempDir dir_;
  // Must stay below dir_: members are initialised in order of declaration, and this one reads its
  // path.
  fs::path folder_ = dir_.path() / "data";
};

const std::vector<std::string> builtin_ids = {"builtin:todos",     "builtin:weekly-report", "builtin:client-email",
                                              "builtin:line-message", "builtin:scorecard",  "builtin:template-from-example"};

TEST_F(RecipeStore, six_built_ins_follow_the_interface_and_output_languages) {
  auto all = list_all_recipes(zh, folder_, "zh-tw");
  EXPECT_EQ(ids(all), builtin_ids);
  for (const auto& recipe : all) EXPECT_TRUE(recipe.builtin);
  EXPECT_EQ(all[0].name, "列出待辦");
  EXPECT_EQ(all[4].checklist.size(), 6u);
  EXPECT_EQ(all[4].checklist[0], "預算：有沒有談到預算或價格範圍");
  EXPECT_EQ(all[4].input, RecipeInput::transcript);
  EXPECT_EQ(all[5].scope, RecipeScope::example);
  EXPECT_EQ(all[5].prompt, "");

  // Names and descriptions follow the interface language, each of the ten; the prompt the output language.
  struct Case {
    InterfaceLanguage language;
    std::string_view name;
    std::string_view description_of_the_last;
  };
  for (const auto& [language, name, description] :
       {Case{InterfaceLanguage::fr, "Actions à faire", "Collez des notes de réunion existantes pour obtenir un modèle de résumé au même format"},
        Case{InterfaceLanguage::zh_cn, "列出待办", "粘贴一份现有的会议记录，生成同格式的摘要模板"},
        Case{InterfaceLanguage::de, "Aufgaben", "Vorhandene Meeting-Notizen einfügen und eine Zusammenfassungsvorlage im selben Format erhalten"},
        Case{InterfaceLanguage::ja, "ToDo の一覧", "既存の議事録を貼り付けて、同じ形式の要約テンプレートを作成"}}) {
    // The odd spacing and capitals check that the output language code is still recognised as
    // Chinese, whatever the interface language.
    all = list_all_recipes(language, folder_, "  ZH-cn");
    EXPECT_EQ(all[0].name, name);
    EXPECT_EQ(all[5].description, description);
    EXPECT_TRUE(all[0].prompt.starts_with("列出所有待辦事項"));
  }

  all = list_all_recipes(en, folder_, "en");
  EXPECT_TRUE(all[1].prompt.ends_with("Keep numbers and dates as written."));
  EXPECT_EQ(all[4].checklist[5], "Next steps: was a concrete next step and date agreed");
  // Forty bytes reach into the name, enough to pin the compact form and that the id comes first.
  EXPECT_EQ(to_json_value(all[0]).dump().substr(0, 40), R"({"id":"builtin:todos","name":"Action ite)");
}

TEST_F(RecipeStore, saving_normalises_assigns_an_id_and_writes_the_whole_store) {
  // Stands for a duplicated built-in: the flag still set, the description too long and the
  // checklist with blanks.
  auto copy = user_recipe("  Copy of todos  ");
  copy.builtin = true;
  copy.description = std::string(250, 'd');
  copy.checklist = {"  one ", "", " \t", "two"};
  auto saved = save_user_recipe(zh, folder_, copy);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->builtin);
  EXPECT_TRUE(saved->id.starts_with("user:"));
  // "user:" has 5 characters and the UUID 36.
  EXPECT_EQ(saved->id.size(), 41u);
  EXPECT_EQ(saved->name, "Copy of todos");
  EXPECT_EQ(saved->description, std::string(200, 'd') + "…");
  EXPECT_EQ(saved->checklist, (std::vector<std::string>{"one", "two"}));
  auto text = stored();
  // Pins the layout on disk: two-space indentation, the version first and, below, no final
  // newline.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"recipes\": [\n    {\n      \"id\": \"user:")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"builtin\": false"), std::string::npos);

  // Well formed but not in the store, so it is replaced by a new id instead of being adopted.
  auto unknown = save_user_recipe(zh, folder_, user_recipe("Other", "user:00000000-0000-4000-8000-000000000000"));
  EXPECT_NE(unknown->id, "user:00000000-0000-4000-8000-000000000000");
  auto edited = *saved;
  edited.name = "Renamed";
  ASSERT_TRUE(save_user_recipe(zh, folder_, edited));
  EXPECT_EQ(users(), (std::vector<std::string>{unknown->id, saved->id}));  // "Other" before "Renamed"
  // Listing sorts by name and would hide the position; stored order shows the edited recipe still
  // first.
  EXPECT_EQ(load_user_recipes(folder_)[0].name, "Renamed") << "replaced in place";
}

TEST_F(RecipeStore, built_in_ids_are_read_only_and_unknown_ids_cannot_be_deleted) {
  // Empty here, as no file exists yet; the later comparison shows that refused saves did not
  // create one.
  auto before = stored();
  EXPECT_EQ(save_user_recipe(zh, folder_, user_recipe("Mine", "builtin:todos")).error(),
            "內建的 Recipe 不能修改，請先複製一份");
  EXPECT_EQ(save_user_recipe(en, folder_, user_recipe("Mine", "builtin:todos")).error(),
            "Built-in recipes cannot be edited; duplicate it first");
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(delete_user_recipe(en, folder_, "builtin:todos").error(), "A built-in recipe cannot be deleted");
  EXPECT_EQ(delete_user_recipe(en, folder_, "user:none").error(), recipe_not_found_text(en));

  // Two entries share an id, and one deletion must take both. The store also has no version.
  write(R"({"recipes":[{"id":"user:a","name":"A","prompt":"p"},{"id":"user:a","name":"B","prompt":"q"},)"
        R"({"id":"user:c","name":"C","prompt":"r"}]})");
  ASSERT_TRUE(delete_user_recipe(zh, folder_, "user:a"));
  EXPECT_EQ(ids(load_user_recipes(folder_)), std::vector<std::string>{"user:c"});
}

TEST_F(RecipeStore, the_first_broken_rule_is_reported) {
  struct Case {
    Recipe recipe;
    std::string error;
  };
  // Starts each case from a valid recipe, so the reported error comes from the change alone.
  auto with = [](auto change) {
    auto recipe = user_recipe("Name");
    change(recipe);
    return recipe;
  };
  std::vector<std::string> thirty_one(31, "item");
  // Still 31 entries, but only 30 that count, which is exactly the limit.
  auto blank_among = thirty_one;
  blank_among[3] = "  ";
  const Case cases[] = {
      {with([](Recipe& r) { r.name = " \u3000"; }), "請輸入名稱"},
      {with([](Recipe& r) { r.name = std::string(61, 'n'); }), "名稱最多 60 字"},
      {with([](Recipe& r) { r.name = "  " + std::string(60, 'n') + "  "; }), ""},
      {with([](Recipe& r) { r.scope = RecipeScope::example; r.prompt = ""; }), "這種 Recipe 只能是內建的"},
      {with([](Recipe& r) { r.prompt = "  "; }), "請輸入指令"},
      {with([](Recipe& r) { r.prompt = " " + std::string(4000, 'p'); }), "指令最多 4000 字"},
      {with([&](Recipe& r) { r.checklist = thirty_one; }), "檢查清單最多 30 項"},
      {with([&](Recipe& r) { r.checklist = blank_among; }), ""},
  };
  for (const auto& c : cases) {
    auto valid = validate_recipe(zh, c.recipe);
    // An empty expected text means the recipe is valid.
    EXPECT_EQ(valid ? "" : valid.error(), c.error) << c.recipe.name;
  }
}

TEST_F(RecipeStore, a_damaged_or_partly_invalid_store_lists_what_is_valid) {
  write("{ not json");
  EXPECT_TRUE(users().empty());
  // A scope outside the known names yields no recipes, although the name and prompt are fine.
  write(R"({"recipes":[{"name":"X","prompt":"p","scope":"weekly"}]})");
  EXPECT_TRUE(users().empty());
  // Only four of the six entries survive: the reserved id and the example scope drop out. The
  // entry in array form gives its fields by position, in the order of the record layout.
  write(R"({"version":1,"recipes":[)"
        R"({"id":"user:1","name":"beta","prompt":"p"},)"
        R"({"id":"builtin:mine","name":"Hidden","prompt":"p"},)"
        R"({"id":"user:2","name":"Alpha","prompt":"p","builtin":true},)"
        R"({"id":"user:3","name":"alpha","prompt":"p"},)"
        R"(["user:4","Array form","","meeting","transcript","p",[],false],)"
        R"({"id":"user:5","name":"Example","prompt":"p","scope":"example"}]})");
  // Byte order gives "Alpha", "Array form", "alpha", "beta".
  EXPECT_EQ(users(), (std::vector<std::string>{"user:2", "user:4", "user:3", "user:1"}));
  // In stored order index 1 is "user:2", since the reserved id before it was skipped; the file
  // marks it as built in.
  EXPECT_FALSE(load_user_recipes(folder_)[1].builtin);
}

}  // namespace
}  // namespace tovrinax::recipes
