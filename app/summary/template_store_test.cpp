/*
 * These tests check how summary templates are read, validated, written, put into Chinese and
 * turned into prompt text, and how they are found and managed in folders on disk. The first groups
 * call the parsing and rendering functions directly on literal JSON or hand-built values and touch
 * no files. The later ones share a fixture that starts a headless app over temporary folders and
 * sends it named commands, so a request passes through argument reading, folder lookup and error
 * wording before its answer is compared. Files are placed by hand where a case needs one the
 * commands would not write, and the interface and output languages are app state that a test sets
 * before the call depending on them.
 */
#include "summary/template_store.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include "summary/templates.hpp"
#include "testing/headless_app.hpp"
#include "testing/temp_dir.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovrinax::summary {
namespace {

namespace fs = std::filesystem;

// Folds both outcomes into one string, so a table row can expect "<valid>" or an exact error text
// in the same column.
std::string error_of(const std::expected<Template, std::string>& t) { return t ? std::string("<valid>") : t.error(); }

// Several rows break more than one rule, which pins the order: a blank name with nothing else
// reports the name, and a name alone reports the missing description before the missing sections.
// A null prompt counts as absent, so those ordinary rules apply again.
TEST(TemplateReading, validity_rules_in_their_order) {
  // Four thousand copies of a three-byte character make 12,000 bytes of UTF-8 yet still pass, so
  // the prompt limit counts characters. The row that adds one "x" has 4001 and fails.
  std::string zh_prompt;
  for (int i = 0; i < 4000; ++i) zh_prompt += "字";
  // The name rows show two more details: the 60-character limit counts surrounding spaces (59
  // letters plus two spaces is 61), and it applies to templates with a prompt, since a 200-letter
  // name passes with sections alone. A section title of one space is accepted, unlike a blank
  // name, so the two-section row fails at 'B'.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"name":"A","description":"d","sections":[{"title":"T","instruction":"i","format":"list"}]})", "<valid>"},
      {R"({"name":"   "})", "Template name cannot be empty"},
      {R"({"name":"A"})", "Template description cannot be empty"},
      {R"({"name":"A","description":" "})", "Template must have at least one section"},
      {R"({"name":"A","prompt":"do it"})", "<valid>"},
      {R"({"name":"A","prompt":"   "})", "Template prompt cannot be empty"},
      {R"({"name":"A","prompt":null})", "Template description cannot be empty"},
      {R"({"name":")" + std::string(61, 'n') + R"(","prompt":"p"})", "Template name too long (max 60 chars)"},
      {R"({"name":" )" + std::string(59, 'n') + R"( ","prompt":"p"})", "Template name too long (max 60 chars)"},
      {R"({"name":")" + std::string(200, 'n') + R"(","description":"d","sections":[{"title":"T","instruction":"i","format":"string"}]})",
       "<valid>"},
      {R"({"name":"A","prompt":")" + zh_prompt + R"("})", "<valid>"},
      {R"({"name":"A","prompt":")" + zh_prompt + R"(x"})", "Template prompt too long (max 4000 chars)"},
      {R"({"name":"A","description":"d","sections":[{"title":"","instruction":"i","format":"list"}]})",
       "Section 0 has empty title"},
      {R"({"name":"A","description":"d","sections":[{"title":" ","instruction":"i","format":"list"},{"title":"B","instruction":"i","format":"List"}]})",
       "Section 'B' has invalid format 'List'. Must be 'paragraph', 'list', or 'string'"},
      {R"({"name":"A","description":"d","sections":[{"title":"T","instruction":"","format":"list"}]})",
       "Section 'T' has empty instruction"},
      // Unknown keys are skipped at every level; null optional members are none; arrays in order.
      {R"({"x":{"y":[1]},"name":"A","description":"d","rules":null,"zh":null,"sections":[{"title":"T","instruction":"i","format":"list","item_format":null,"extra":1}]})",
       "<valid>"},
      {R"(["A","d",[["T","i","paragraph"]]])", "<valid>"},
      {R"({"name":"A","description":"d","sections":[{"title":"T","instruction":"i","format":"list"}],"zh":{"name":"甲","sections":[]}})",
       "<valid>"},
  };
  // The input is printed with a mismatch because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(error_of(parse_template_json(c.text)), c.error) << c.text;
}

// These inputs fail in the reader, before any validity rule runs. Null is accepted for optional
// members such as the prompt, but not for "hidden", "description" or "sections", which must hold a
// value of their type when given. A second document after the first is refused too.
TEST(TemplateReading, reading_failures_name_the_problem_and_its_place) {
  const char* texts[] = {
      R"({"description":"d"})",
      R"({"name":"A","hidden":null})",
      R"({"name":"A","hidden":"yes"})",
      R"({"name":"A","description":null})",
      R"({"name":"A","sections":null})",
      R"({"name":"A",
"name":"B","prompt":"p"})",
      R"({"name":"A","prompt":"p"} {"name":"B"})",
      R"({"name":"A","prompt":"p","zh":{"description":"x"}})",
      R"(["A","d",[["T","i"]]])",
      "not json",
  };
  for (const char* text : texts) {
    auto result = parse_template_json(text);
    // The assertion has to stop the test here, because calling error() on a result that holds a
    // template is undefined.
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().starts_with("Failed to parse template JSON: ")) << result.error();
    EXPECT_NE(result.error().find(" at line "), std::string::npos) << result.error();
  }
  // The line break puts the repeated key's opening quote first on the second line, so the place
  // given is where that key starts, not where the object ends.
  auto repeated = parse_template_json("{\"name\":\"A\",\n\"name\":\"B\",\"prompt\":\"p\"}");
  EXPECT_EQ(repeated.error(), "Failed to parse template JSON: duplicate field `name` at line 2 column 1");
  // The 200 open brackets sit under a key the reader does not know. Skipping such a key still
  // means reading through its value, so a broken value there fails the whole text.
  std::string deep(200, '[');
  EXPECT_FALSE(parse_template_json(R"({"name":"A","prompt":"p","x":)" + deep + "}"));
}

// Reading, writing and reading again must give an equal value, so a member added to Template but
// forgotten in the writer or the reader shows up here once a built-in uses it.
TEST(TemplateReading, written_templates_read_back_equal_and_keep_declared_order) {
  for (const auto& id : builtin_template_ids()) {
    auto text = builtin_template_json(id);
    ASSERT_TRUE(text) << id;
    auto t = parse_template_json(*text);
    ASSERT_TRUE(t) << id << ": " << t.error();
    auto again = parse_template_json(write_json(summary_template_to_json(*t)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *t);
    // Holds for both directions: the one named id must be hidden, and the other built-ins must not
    // be.
    EXPECT_EQ(t->hidden, id == "psychatric_session");
  }
  // An empty description and an empty section list are still written out, while the unset rules,
  // Chinese texts and false "hidden" leave no key behind.
  Template plain{.name = "N", .description = "", .prompt = "p"};
  EXPECT_EQ(write_json(summary_template_to_json(plain)), R"({"name":"N","description":"","sections":[],"prompt":"p"})");
}

// Covers the two steps between a stored template and a prompt: choosing the language of its texts,
// then rendering the skeleton and the instructions.
TEST(TemplatePrompts, chinese_working_copy_and_instruction_texts) {
  auto standard = parse_template_json(*builtin_template_json("standard_meeting")).value();
  EXPECT_EQ(standard.name, "General meeting");
  EXPECT_EQ(standard.sections.size(), 6u);
  auto zh = prepare_summary_template(standard, true);
  EXPECT_EQ(zh.name, "一般會議");
  EXPECT_EQ(zh.sections[2].title, "待辦事項");
  EXPECT_EQ(*zh.sections[2].item_format, "| 負責人 | 事項 | 期限 | 出處時間 |\n| --- | --- | --- | --- |");
  // The working copy drops its Chinese block once the texts are in place, so it carries a single
  // set of texts.
  EXPECT_FALSE(zh.zh);
  EXPECT_EQ(prepare_summary_template(standard, false).name, "General meeting");

  // The first section has an example item format and no plain one, and the Chinese block gives it
  // a plain one but no description for the template. This shows how each gap is filled.
  Template t{.name = "N", .description = "own", .sections = {{"A", "a", "list", std::nullopt, "ex"}, {"B", "b", "list"}}};
  t.zh = TemplateLocale{.name = "甲", .description = "", .sections = {{"甲A", "甲a", "fmt"}, {"甲B", "甲b"}}};
  auto copy = prepare_summary_template(t, true);
  // An empty Chinese description does not blank the original; "own" stays.
  EXPECT_EQ(copy.description, "own");
  EXPECT_EQ(copy.sections[0].item_format, "fmt");
  // The Chinese item format "fmt" replaces the English example as well, otherwise the instructions
  // could show a format in the other language.
  EXPECT_FALSE(copy.sections[0].example_item_format);
  // Sections are matched by position, so their counts must agree. With one Chinese section left
  // for two originals, even the first keeps its own title "A" rather than mixing languages.
  t.zh->sections.pop_back();
  EXPECT_EQ(prepare_summary_template(t, true).sections[0].title, "A");

  // With no plain item format the example "ex" is used in its place. The instruction "do a" gains
  // a full stop, and the rules are trimmed from "  r  " to "r".
  Template s{.name = "N", .description = "d", .sections = {{"A", "do a", "list", std::nullopt, "ex"}}, .rules = "  r  "};
  EXPECT_EQ(summary_template_skeleton(s), "# <Add Title here>\n\n**A**\n\n");
  EXPECT_EQ(summary_template_instructions(s),
            "- **For the main title (`# [AI-Generated Title]`):** Analyze the entire transcript and create a concise, "
            "descriptive title for the meeting.\n- **For the 'A' section:** do a.\n  - Items in this section should "
            "follow the format: `ex`.\n- **Rules for every section:** r\n");
  // The user's prompt is trimmed and placed last, after the section lines and the rules.
  s.prompt = " mine \n";
  EXPECT_TRUE(summary_template_instructions(s).ends_with(
      "- **User-defined summary instructions (follow them exactly; they replace any default section structure):**\n"
      "mine\n"));
}

// Gives each test its own app, data folder and installed-templates folder, so files written by one
// test cannot be listed by another.
class TemplateFolders : public ::testing::Test {
 protected:
  // The environment variable is set before the app is created and kept until the destructor, so
  // the user's data folder lies under the temporary home whenever it is looked up. The interface
  // language is fixed to English because tests compare names and messages in it.
  TemplateFolders() {
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    app_ = tovrinax::testing::make_test_app();
    set_bundled_templates_dir(*app_, bundled_.path());
    register_template_commands(app_->commands());
    set_interface_language(*app_, InterfaceLanguage::en);
  }
  ~TemplateFolders() override {
    // The runtime is stopped while the app and both temporary folders still exist, since members
    // are destroyed after this body has run.
    app_->runtime().stop();
    ::unsetenv("XDG_DATA_HOME");
  }
  CommandResult call(std::string name, Json args = Json::object()) {
    // The namespace is spelled out because a bare call would find this member function and hide
    // the helper.
    return tovrinax::testing::call(*app_, std::move(name), std::move(args));
  }
  fs::path custom() { return custom_templates_dir(*app_).value(); }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the next command reads it. Missing parent folders are created first, as nothing has
  // made the custom folder at that point.
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Members are destroyed in reverse order, so the app pointer is released before the folders it
  // uses are removed. Keep it declared last.
  tovrinax::testing::TempDir home_;
  tovrinax::testing::TempDir bundled_;
  std::shared_ptr<App> app_;
};

// The installed folder is empty here, so these entries come from the program's own texts. Eight
// ids are expected from nine built-ins, the ninth being hidden.
TEST_F(TemplateFolders, built_ins_list_sorted_without_the_hidden_one) {
  auto list = call("api_list_templates").value();
  std::vector<std::string> ids;
  for (const auto& entry : list) {
    ids.push_back(entry["id"]);
    EXPECT_FALSE(entry["is_custom"].get<bool>());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"daily_standup", "event_planning", "lecture_notes", "one_on_one",
                                           "project_sync", "retrospective", "sales_marketing_client_call",
                                           "standard_meeting"}));
  // With summaries in English, the built-in names and descriptions read in the interface language.
  output_language_of(*app_)->set("en");
  set_interface_language(*app_, InterfaceLanguage::de);
  auto german = call("api_list_templates").value();
  set_interface_language(*app_, InterfaceLanguage::en);
  // Index 0 stays the daily standup in every language because the order follows the ids, not the
  // translated names.
  EXPECT_EQ(german[0]["name"], "Tägliches Stand-up");
  EXPECT_EQ(german[0]["description"], "Kurzes tägliches Team-Update: erledigt, als Nächstes, Hindernisse.");
  EXPECT_EQ(call("api_list_templates").value()[0]["name"], "Daily standup");
  // Being hidden keeps a template out of the list but not out of reach: asking for it by id still
  // returns it in full.
  auto hidden = call("api_get_template_details", {{"templateId", "psychatric_session"}}).value();
  EXPECT_EQ(hidden["name"], "Counselling session note");
  EXPECT_EQ(hidden["sections"].size(), 6u);
  EXPECT_EQ(call("api_list_custom_templates").value(), Json::array());

  // The refused id is repeated unchanged in the error, followed by the available ids in sorted
  // order.
  auto missing = call("api_get_template_details", {{"templateId", "../standard_meeting"}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Template '../standard_meeting' not found. Available templates: daily_standup, "))
      << missing.error();
}

TEST_F(TemplateFolders, custom_prompts_are_created_listed_first_updated_and_deleted) {
  auto created = call("api_create_custom_template", {{"name", "  My notes  "}, {"prompt", "Bullet points only\n"}});
  ASSERT_TRUE(created) << created.error();
  std::string id = (*created)["id"];
  // Seven characters of "custom-" plus the 36 of a UUID's text make 43.
  EXPECT_EQ(id.size(), 43u);
  EXPECT_TRUE(id.starts_with("custom-"));
  EXPECT_EQ((*created)["name"], "My notes");
  EXPECT_EQ((*created)["prompt"], "Bullet points only");
  // The file is compared byte for byte: two-space indentation, members in declaration order, no
  // final line break, and the Chinese description stored as plain UTF-8 rather than escapes.
  std::ifstream file(custom() / (id + ".json"));
  std::string stored((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(stored, "{\n  \"name\": \"My notes\",\n  \"description\": \"自訂 Prompt\",\n  \"sections\": [],\n  \"prompt\": "
                    "\"Bullet points only\"\n}");

  auto list = call("api_list_templates").value();
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_TRUE(list[0]["is_custom"].get<bool>());
  EXPECT_EQ(list[0]["description"], "Your own prompt") << "the stored description reads in the interface language";
  // The list entry has the same shape and values as the answer to the creation, so a caller can
  // use either.
  EXPECT_EQ(call("api_list_custom_templates").value(), Json::array({*created}));
  EXPECT_EQ(load_template(*app_, id)->prompt, "Bullet points only");

  auto updated = call("api_update_custom_template", {{"templateId", id}, {"name", "B"}, {"prompt", "p2"}});
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["name"], "B");
  EXPECT_TRUE(call("api_delete_custom_template", {{"templateId", id}}));
  EXPECT_FALSE(fs::exists(custom() / (id + ".json")));
}

// The first row breaks both the name and prompt rules and expects the name's message, so the name
// is checked first. A malformed id is refused before any file is sought: a built-in's id,
// capitals, a bare prefix, and 7 + 74 = 81 characters. The well-formed "custom-abc" gets the
// message for a prompt that is gone.
TEST_F(TemplateFolders, custom_prompt_refusals) {
  std::string zh60, zh61;
  for (int i = 0; i < 60; ++i) zh60 += "名";
  zh61 = zh60 + "名";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      // What the user typed is refused in the interface language.
      {"api_create_custom_template", {{"name", "  "}, {"prompt", ""}}, app_text(*app_, "recipe.nameEmpty")},
      {"api_create_custom_template", {{"name", zh61}, {"prompt", "p"}}, app_text(*app_, "recipe.nameTooLong", {{"n", "60"}})},
      {"api_create_custom_template", {{"name", "n"}, {"prompt", " \n"}}, app_text(*app_, "recipe.promptEmpty")},
      {"api_create_custom_template", {{"name", "n"}, {"prompt", std::string(4001, 'p')}},
       app_text(*app_, "recipe.promptTooLong", {{"n", "4000"}})},
      {"api_update_custom_template", {{"templateId", "standard_meeting"}, {"name", "n"}, {"prompt", "p"}},
       "Invalid custom template id"},
      {"api_update_custom_template", {{"templateId", "custom-ABC"}, {"name", "n"}, {"prompt", "p"}},
       "Invalid custom template id"},
      {"api_update_custom_template", {{"templateId", "custom-"}, {"name", "n"}, {"prompt", "p"}},
       "Invalid custom template id"},
      {"api_update_custom_template", {{"templateId", "custom-" + std::string(74, 'a')}, {"name", "n"}, {"prompt", "p"}},
       "Invalid custom template id"},
      {"api_update_custom_template", {{"templateId", "custom-abc"}, {"name", "n"}, {"prompt", "p"}},
       app_text(*app_, "template.promptGone", {{"name", "n"}})},
      {"api_delete_custom_template", {{"templateId", "standard_meeting"}}, "Invalid custom template id"},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, c.args);
    ASSERT_FALSE(result) << c.command;
    EXPECT_EQ(result.error(), c.error) << c.args.dump();
  }
  // Both limits are inclusive: 60 characters (180 bytes here) and 4000 are accepted.
  EXPECT_TRUE(call("api_create_custom_template", {{"name", zh60}, {"prompt", std::string(4000, 'p')}}));
}

// A prompt deleted in another window: its edit is refused in the interface language, naming the
// prompt as the editor shows it; its delete has nothing left to do. A delete the system refuses
// says so in the interface language too.
TEST_F(TemplateFolders, a_prompt_deleted_elsewhere_is_named_in_the_interface_language) {
  set_interface_language(*app_, InterfaceLanguage::ja);
  auto created = call("api_create_custom_template", {{"name", "週次メモ"}, {"prompt", "箇条書きで"}});
  ASSERT_TRUE(created) << created.error();
  const std::string id = (*created)["id"];
  ASSERT_TRUE(call("api_delete_custom_template", {{"templateId", id}}));

  // The name shown is trimmed first. A blank one gets the unnamed wording instead of the
  // empty-name refusal, which shows that the missing file is noticed before the typed text is
  // checked.
  struct Case {
    std::string name;
    std::string refusal;
  } edits[] = {
      {" 週次メモ（改） ", lookup_message(InterfaceLanguage::ja, "template.promptGone", {{"name", "週次メモ（改）"}})},
      {"  ", lookup_message(InterfaceLanguage::ja, "template.promptGoneUnnamed")},
  };
  for (const auto& edit : edits) {
    auto refused = call("api_update_custom_template", {{"templateId", id}, {"name", edit.name}, {"prompt", "p"}});
    ASSERT_FALSE(refused) << edit.name;
    EXPECT_EQ(refused.error(), edit.refusal);
    EXPECT_EQ(refused.error().find("custom-"), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(fs::exists(custom() / (id + ".json"))) << "a refused edit writes nothing";

  // Deleting twice succeeds, so a window with an outdated list need not treat the second delete as
  // an error.
  auto again = call("api_delete_custom_template", {{"templateId", id}});
  EXPECT_TRUE(again) << again.error();

  // A folder in the file's place cannot be removed: the refusal reads in Japanese.
  fs::create_directories(custom() / "custom-stuck.json" / "inside");
  // The inner folder matters, because an empty directory could be removed like a file. With no
  // readable template in that place there is no name to quote, hence the unnamed message.
  auto stuck = call("api_delete_custom_template", {{"templateId", "custom-stuck"}});
  ASSERT_FALSE(stuck);
  // The error is a stored message that has to be read back into its kind and its sentence before
  // either can be compared.
  const auto failure = read_failure_text(stuck.error());
  ASSERT_TRUE(failure) << stuck.error();
  EXPECT_EQ(failure->kind, FailureKind::unexpected);
  EXPECT_EQ(failure->sentence,
            lookup_message(InterfaceLanguage::ja, "template.promptNotDeletedUnnamed",
                           {{"error", failure_sentence(InterfaceLanguage::ja, FailureKind::unexpected)}}));
}

// Each file stands for one lookup or listing case: one takes over a built-in's id, one exists just
// in the installed folder, one is valid but hidden, one lacks its closing brace, and one is a
// leftover temporary file without the .json ending.
TEST_F(TemplateFolders, hand_placed_files_custom_first_then_installed_then_built_in) {
  const std::string own = R"({"name":"Own standard","description":"d","sections":[{"title":"T","instruction":"i","format":"list"}]})";
  write(custom() / "standard_meeting.json", own);
  write(bundled_.path() / "team.json", R"({"name":"Team","description":"d","sections":[{"title":"T","instruction":"i","format":"list"}]})");
  write(custom() / "custom-hidden.json", R"({"name":"H","prompt":"p","hidden":true})");
  write(custom() / "custom-broken.json", R"({"name":"H","prompt":"p")");
  write(custom() / ".custom-x.tmp", own);

  EXPECT_EQ(load_template(*app_, "standard_meeting")->name, "Own standard");
  EXPECT_EQ(load_template(*app_, "team")->name, "Team");
  auto list = call("api_list_templates").value();
  int standard = 0;
  bool team = false, hidden = false;
  for (const auto& entry : list) {
    // Adds one per match, so the total shows that an id found both in the custom folder and among
    // the built-ins is listed once.
    standard += entry["id"] == "standard_meeting";
    team |= entry["id"] == "team";
    hidden |= entry["id"] == "custom-hidden";
    if (entry["id"] == "standard_meeting") {
      EXPECT_EQ(entry["name"], "Own standard");
      // Lying in the custom folder does not make a template a custom one; this id has no "custom-"
      // prefix.
      EXPECT_FALSE(entry["is_custom"].get<bool>());
    }
  }
  EXPECT_EQ(standard, 1);
  EXPECT_TRUE(team);
  EXPECT_FALSE(hidden);
  auto customs = call("api_list_custom_templates").value();
  // The hidden prompt is included here although the general list leaves it out, while the broken
  // file is skipped without failing the whole list.
  ASSERT_EQ(customs.size(), 1u);
  EXPECT_EQ(customs[0]["id"], "custom-hidden");
  // Asked for by id, the broken file reports its parse error, so a damaged template is not
  // mistaken for a missing one.
  EXPECT_TRUE(call("api_get_template_details", {{"templateId", "custom-broken"}})
                  .error()
                  .starts_with("Failed to parse template JSON: "));
}

// A template edited in an editor that writes the UTF-8 byte-order mark and Windows line ends
// (Notepad) still lists and loads, where it vanished from the lists and failed every summary.
TEST_F(TemplateFolders, a_file_saved_with_a_byte_order_mark_still_reads) {
  // The three bytes are the mark's UTF-8 form, placed before the opening brace, where JSON itself
  // allows no such character.
  const std::string bom = "\xEF\xBB\xBF";
  write(custom() / "custom-notepad.json", bom + "{\r\n  \"name\": \"Ручной\",\r\n  \"description\": \"d\",\r\n"
                                                "  \"sections\": [],\r\n  \"prompt\": \"Кратко.\"\r\n}");
  write(custom() / "standard_meeting.json",
        bom + R"({"name":"Own standard","description":"d","sections":[{"title":"T","instruction":"i","format":"list"}]})");
  EXPECT_EQ(call("api_list_custom_templates").value(),
            Json::parse(R"([{"id":"custom-notepad","name":"Ручной","prompt":"Кратко."}])"));
  EXPECT_EQ(load_template(*app_, "custom-notepad")->prompt, "Кратко.");
  EXPECT_EQ(load_template(*app_, "standard_meeting")->name, "Own standard");
}

// The output language decides whether Chinese names are listed, even with the interface in
// English. The interface language then decides between traditional and simplified writing.
TEST_F(TemplateFolders, chinese_output_lists_chinese_names_while_details_keep_their_own) {
  output_language_of(*app_)->set("zh-TW");
  auto list = call("api_list_templates").value();
  bool found = false;
  for (const auto& entry : list) {
    if (entry["id"] == "standard_meeting") {
      found = true;
      EXPECT_EQ(entry["name"], "一般會議");
    }
  }
  EXPECT_TRUE(found);
  set_interface_language(*app_, InterfaceLanguage::zh_cn);
  auto simplified = call("api_list_templates").value();
  set_interface_language(*app_, InterfaceLanguage::en);
  EXPECT_EQ(simplified[0]["name"], "每日站会") << "a Simplified-Chinese page reads the Chinese names in its writing";
  // The output language is still Chinese at this point, yet the details return the template's own
  // English name.
  EXPECT_EQ(call("api_get_template_details", {{"templateId", "standard_meeting"}}).value()["name"], "General meeting");
}

// A valid text is answered with the template's name, and a failing one with the rule's text and no
// parse prefix, since the JSON itself was readable.
TEST_F(TemplateFolders, validate_command_answers_the_name_or_the_rule) {
  EXPECT_EQ(call("api_validate_template", {{"templateJson", R"({"name":"Only","prompt":"x"})"}}).value(), "Only");
  EXPECT_EQ(call("api_validate_template", {{"templateJson", R"({"name":"A"})"}}).error(),
            "Template description cannot be empty");
}

}  // namespace
}  // namespace tovrinax::summary
