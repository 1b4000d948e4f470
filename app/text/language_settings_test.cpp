/*
 * Tests the interface language, the explicit choice kept beside it, and the output language. The
 * first tests call the normalizing and picking functions directly; the later ones run commands
 * through an App whose data directory is temporary, then compare the answer, the App's state and
 * the saved file. The locale tests change environment variables, which belong to the whole
 * process, so the order of setting and clearing them matters.
 */
#include "platform/paths.hpp"
#include "testing/headless_app.hpp"
#include "text/commands.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <tuple>

namespace tovrinax {
namespace {

using testing::call;
using testing::read_file;
using testing::TempDir;

// Each row gives a tag, the interface language it selects and the catalogue language that goes
// with it. The two differ where UiLanguage has no value of its own: "pt-BR" is pt_br for the
// interface but en for the catalogue, while "nl" is known to neither and gives en twice.
TEST(UiLanguage, normalizes_tags_by_their_first_letters) {
  // A language the program has no texts for reads as English, never as Traditional Chinese.
  const std::vector<std::tuple<std::string, InterfaceLanguage, UiLanguage>> cases = {
      {" ZH_hans ", InterfaceLanguage::zh_cn, UiLanguage::zh_cn},
      {"zh_TW", InterfaceLanguage::zh_tw, UiLanguage::zh_tw},
      {"pt-BR", InterfaceLanguage::pt_br, UiLanguage::en},
      {"x", InterfaceLanguage::en, UiLanguage::en},
      {"", InterfaceLanguage::en, UiLanguage::en},
      {"FR", InterfaceLanguage::fr, UiLanguage::fr},
      {"zh-SG", InterfaceLanguage::zh_cn, UiLanguage::zh_cn},
      {"zh-HK", InterfaceLanguage::zh_tw, UiLanguage::zh_tw},
      {"english", InterfaceLanguage::en, UiLanguage::en},
      {"fr-ca", InterfaceLanguage::fr, UiLanguage::fr},
      {"zh-cn-x-y", InterfaceLanguage::zh_cn, UiLanguage::zh_cn},
      {"\u3000ja\u3000", InterfaceLanguage::ja, UiLanguage::en},
      {"hi", InterfaceLanguage::hi, UiLanguage::en},
      {"de_DE.UTF-8", InterfaceLanguage::de, UiLanguage::en},
      {"zh-hant", InterfaceLanguage::zh_tw, UiLanguage::zh_tw},
      {"nl", InterfaceLanguage::en, UiLanguage::en},
  };
  for (const auto& [tag, interface, catalogue] : cases) {
    EXPECT_EQ(normalize_interface_language(tag), interface) << tag;
    EXPECT_EQ(normalize_ui_language(tag), catalogue) << tag;
  }
}

TEST(UiLanguage, without_a_saved_choice_the_system_locale_decides) {
  // A null pointer means the variable is unset; "" means it is set but empty, which must count as
  // no answer and let LANG decide.
  struct Case {
    const char* lc_all;
    const char* lang;
    InterfaceLanguage expected;
  };
  const std::vector<Case> cases = {{nullptr, "de_DE.UTF-8", InterfaceLanguage::de},
                                   {"zh_CN.UTF-8", "de_DE.UTF-8", InterfaceLanguage::zh_cn},
                                   {"", "zh_TW.UTF-8", InterfaceLanguage::zh_tw},
                                   {nullptr, "C.UTF-8", InterfaceLanguage::en},
                                   {nullptr, nullptr, InterfaceLanguage::en}};
  // Holds no saved language, so the reading has to fall through to the locale.
  TempDir empty;
  for (const auto& c : cases) {
    // Every round sets or clears all three variables, because a value left by the round before, or
    // by the machine running the tests, could decide the result. After the loop LANG stays at
    // "C.UTF-8" rather than returning to its earlier value.
    c.lc_all ? ::setenv("LC_ALL", c.lc_all, 1) : ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
    EXPECT_EQ(read_ui_language(empty.path()), c.expected) << (c.lang ? c.lang : "");
  }
  ::unsetenv("LC_ALL");
  ::setenv("LANG", "C.UTF-8", 1);
}

TEST(OutputLanguage, normal_form_and_language_tests) {
  // The normal form is what gets saved and compared: trimmed, in lower case, with "-" for "_".
  // Both spellings of auto and the empty string become "zh-tw".
  EXPECT_EQ(normalize_output_language(" ZH_CN "), "zh-cn");
  EXPECT_EQ(normalize_output_language("Auto"), "zh-tw");
  EXPECT_EQ(normalize_output_language("__AUTO__"), "zh-tw");
  EXPECT_EQ(normalize_output_language(""), "zh-tw");
  EXPECT_EQ(normalize_output_language("pt_BR"), "pt-br");
  // Lower case by the Unicode rules, not only for ASCII letters.
  EXPECT_EQ(normalize_output_language("\u3000ÉS_Ä "), "és-ä");
  // The script part has to be complete: "hans" counts as Simplified, the shorter "han" does not.
  EXPECT_TRUE(is_simplified_chinese_code("zh-Hans-CN"));
  EXPECT_FALSE(is_simplified_chinese_code("zh-han"));
  EXPECT_TRUE(is_chinese_language_code(" ZH-tw"));
  EXPECT_FALSE(is_chinese_language_code("en"));
}

// "c" and "e" take the places of the Chinese and English prompts. Traditional Chinese, bare "zh",
// "auto" and "" give the Chinese prompt unchanged, and Simplified adds a line to it. Other
// languages take the English prompt with a line naming the language, or "the user's language" for
// an unknown code such as "xx"; English itself adds nothing.
TEST(OutputLanguage, picks_the_prompt_form_for_the_language) {
  const std::string simplified = "c\n\n請全部使用簡體中文（简体中文）輸出，JSON 的鍵、id 和 [mm:ss] 時間保持原樣。";
  const std::string french = "e\n\nRespond in French (keep JSON keys, ids and [mm:ss] times exactly as specified).";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh-CN", simplified},
      {"zh_sg", simplified},
      {"zh-HK", "c"},
      {"zh", "c"},
      {"", "c"},
      {"auto", "c"},
      {"EN-us", "e"},
      {"fr", french},
      {"fr-CA", french},
      {"xx", "e\n\nRespond in the user's language (keep JSON keys, ids and [mm:ss] times exactly as specified)."},
  };
  for (const auto& [language, expected] : cases)
    EXPECT_EQ(pick_prompt_for_output_language(language, "c", "e"), expected) << language;
}

// Gives each test an App with the text commands, a main window whose title can be checked, and a
// counter in place of the tray. XDG_DATA_HOME is set before the App is made, so that its data
// directory lies inside the temporary one.
class LanguageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    app = testing::make_test_app();
    register_text_commands(app->commands());
    config_dir = app->data_dir().value();
    // The callback captures the fixture by pointer, so it may run only while the fixture exists.
    app->state().manage(std::make_shared<TrayRefresh>(TrayRefresh{[this] { ++tray_refreshes; }}));
    app->windows().create_window({.label = "main", .page = "index.html", .title = "Mirola"}).value();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
  }
  std::string main_title() { return app->windows().get_window("main")->title(); }

  // Declared before the App: members are destroyed in reverse order, so this object outlives the
  // fixture's hold on the App.
  TempDir data;
  std::shared_ptr<App> app;
  std::filesystem::path config_dir;
  // Atomic, so the count stays right whichever thread runs the callback.
  std::atomic<int> tray_refreshes{0};
};

TEST_F(LanguageCommands, setting_the_language_saves_it_refreshes_the_tray_once_and_titles_the_window) {
  EXPECT_EQ(call(*app, "ui_language_set", {{"language", "ja"}}).value(), nullptr);
  // Japanese has no UiLanguage value, so the catalogue language reads en while the interface
  // language and the saved file keep ja.
  EXPECT_EQ(catalogue_language(*app), UiLanguage::en);
  EXPECT_EQ(interface_language(*app), InterfaceLanguage::ja);
  EXPECT_EQ(read_file(config_dir / "ui_language.json"), R"({"language":"ja"})");
  EXPECT_EQ(tray_refreshes, 1);
  EXPECT_EQ(main_title(), "Mirola AI Assistant");

  // Another language with the same catalogue texts still rebuilds the tray: its names differ.
  EXPECT_EQ(call(*app, "ui_language_set", {{"language", "de"}}).value(), nullptr);
  EXPECT_EQ(tray_refreshes, 2);
  // "de-AT" reads as de, which is already set, so the tray is not rebuilt. The title is changed by
  // hand first to show that the command writes it again even then.
  app->windows().get_window("main")->set_title("other").value();
  EXPECT_EQ(call(*app, "ui_language_set", {{"language", "de-AT"}}).value(), nullptr);
  EXPECT_EQ(tray_refreshes, 2);
  EXPECT_EQ(main_title(), "Mirola AI Assistant");

  EXPECT_EQ(call(*app, "ui_language_set", {{"language", "zh-Hans"}}).value(), nullptr);
  EXPECT_EQ(tray_refreshes, 3);
  EXPECT_EQ(main_title(), "Mirola AI Assistant 澄岫");
}

// The command looks its text up when it runs, so one registration answers in three languages in
// turn, beginning with Traditional Chinese, the App's language before any choice.
TEST_F(LanguageCommands, a_command_that_speaks_uses_the_language_just_set) {
  app->commands().add("speak", RunMode::task, [](CommandContext& ctx) -> Json {
    return app_text(ctx.app(), "notify.recStartedFor", {{"name", "Budget"}});
  });
  EXPECT_EQ(call(*app, "speak").value(), "開始錄音：Budget");
  ASSERT_TRUE(call(*app, "ui_language_set", {{"language", "fr-CA"}}).has_value());
  EXPECT_EQ(call(*app, "speak").value(), "Enregistrement démarré : Budget");
  ASSERT_TRUE(call(*app, "ui_language_set", {{"language", "zh-CN"}}).has_value());
  EXPECT_EQ(call(*app, "speak").value(), "开始录音：Budget");

  // The language is the App's: another App of the process keeps its own.
  auto other = testing::make_test_app();
  EXPECT_EQ(app_text(*other, "notify.recStartedFor", {{"name", "Budget"}}), "開始錄音：Budget");
  // Checks the other direction: a change in the second App must not reach the first, which stays
  // at zh_cn.
  set_interface_language(*other, InterfaceLanguage::en);
  EXPECT_EQ(interface_language(*app), InterfaceLanguage::zh_cn);
}

TEST_F(LanguageCommands, the_saved_language_returns_at_start_up_and_a_damaged_file_is_ignored) {
  ASSERT_TRUE(call(*app, "ui_language_set", {{"language", "fr"}}).has_value());
  // Changes the language in memory and leaves the file alone, so the fr seen after loading can
  // only come from the file.
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  load_ui_language(*app);
  EXPECT_EQ(catalogue_language(*app), UiLanguage::fr);
  // ko shares the English catalogue value, so this shows that the file brings back the interface
  // language itself and not its catalogue fallback.
  ASSERT_TRUE(call(*app, "ui_language_set", {{"language", "ko"}}).has_value());
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  load_ui_language(*app);
  EXPECT_EQ(interface_language(*app), InterfaceLanguage::ko);

  // A damaged file counts as none: the system's language (English here) decides.
  ::setenv("LANG", "C.UTF-8", 1);
  // Three kinds of damage: an object whose language is not a string, text that is not JSON, and
  // valid JSON that is not an object.
  for (std::string content : {R"({"language": 3})", "not json", R"(["fr"])"}) {
    platform::write_file_atomic(config_dir / "ui_language.json", content).value();
    // Set back to zh_tw in each round; otherwise the en left by the round before would hide a load
    // that did nothing.
    set_interface_language(*app, InterfaceLanguage::zh_tw);
    load_ui_language(*app);
    EXPECT_EQ(interface_language(*app), InterfaceLanguage::en) << content;
  }
}

// The choice is a record apart from the language in use: storing "ko" leaves the interface at
// zh_tw. A null or absent choice only reads, and "system" deletes the file, after which reading
// gives null.
TEST_F(LanguageCommands, the_explicit_choice_is_stored_read_and_cleared) {
  const auto file = config_dir / "ui_language_choice.txt";
  EXPECT_EQ(call(*app, "ui_language_choice", {{"choice", "ko"}}).value(), "ko");
  EXPECT_EQ(read_file(file), "ko");
  EXPECT_EQ(interface_language(*app), InterfaceLanguage::zh_tw);
  EXPECT_EQ(call(*app, "ui_language_choice", {{"choice", nullptr}}).value(), "ko");

  EXPECT_EQ(call(*app, "ui_language_choice", {{"choice", "system"}}).value(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(call(*app, "ui_language_choice", Json::object()).value(), nullptr);

  // Spaces and a line end around the stored code are trimmed on reading.
  platform::write_file_atomic(file, " fr \n").value();
  EXPECT_EQ(call(*app, "ui_language_choice", {{"choice", nullptr}}).value(), "fr");
}

TEST_F(LanguageCommands, a_choice_that_cannot_be_written_reports_why) {
  // A directory at the file's path makes the write fail, and the entry inside keeps it from being
  // removed as an empty directory.
  std::filesystem::create_directories(config_dir / "ui_language_choice.txt" / "in-the-way");
  auto answer = call(*app, "ui_language_choice", {{"choice", "de"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

TEST_F(LanguageCommands, the_output_language_is_saved_in_normal_form_and_is_each_apps_own) {
  EXPECT_EQ(get_output_language(*app), "zh-tw");
  EXPECT_EQ(call(*app, "output_language_set", {{"language", "zh_CN"}}).value(), nullptr);
  EXPECT_EQ(read_file(config_dir / "output_language.json"), R"({"language":"zh-cn"})");
  EXPECT_EQ(call(*app, "output_language_set", {{"language", "pt"}}).value(), nullptr);
  EXPECT_EQ(get_output_language(*app), "pt");

  // Another App has its own, until it reads the saved one at its start.
  auto other = testing::make_test_app();
  // Both Apps use the same data directory, yet the new one holds the default "zh-tw" until
  // load_output_language reads the saved "pt".
  EXPECT_EQ(get_output_language(*other), "zh-tw");
  load_output_language(*other);
  EXPECT_EQ(get_output_language(*other), "pt");
  // "auto" is saved as "zh-tw", the language it stands for. The other App keeps "pt", since a
  // later save does not reach what it has already loaded.
  EXPECT_EQ(call(*app, "output_language_set", {{"language", "auto"}}).value(), nullptr);
  EXPECT_EQ(get_output_language(*other), "pt");
  EXPECT_EQ(read_file(config_dir / "output_language.json"), R"({"language":"zh-tw"})");
}

}  // namespace
}  // namespace tovrinax
