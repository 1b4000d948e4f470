// The dialog plug-in without windows: the main window's page shows the dialog through the same
// prompt as the back end's confirmations, and each form answers as its callers expect.
#include "shell/dialog_plugin.hpp"

#include "core/confirmation.hpp"
#include "platform/desktop/dialogs.hpp"
#include "testing/headless_app.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::call;

// The page: answers each prompt with the next of `answers` and keeps what it was shown.
struct Page {
  // The listener holds `this`, so a Page must stay where it was built; the destructor removes the
  // listener before the members go.
  Page(App& app, std::vector<bool> answers) : app(app), answers(std::move(answers)) {
    listener = app.events().listen("mirola-confirm", [this](const Json& prompt) {
      shown.push_back(prompt);
      // The prompt was stored just above, so the first one takes answer 0, the second answer 1.
      // One prompt more than there are answers makes `at` throw.
      answer_user_confirmation(this->app, prompt["id"].get<std::uint64_t>(), this->answers.at(shown.size() - 1), "main");
    });
  }
  ~Page() { app.events().unlisten(listener); }
  // Only a reference: a test declares its app before its Page, so that the app is still there when
  // the Page stops listening.
  App& app;
  std::vector<bool> answers;
  std::vector<Json> shown;
  std::uint64_t listener = 0;
};

std::shared_ptr<App> headless_app() {
  auto app = testing::make_test_app();
  register_builtin_plugins(app->plugins());
  register_dialog_plugin(app->plugins());
  // Registered under the interface's type, which is what the plug-in asks the state for.
  app->state().manage<platform::MessageDialog>(make_page_message_dialog(app));
  return app;
}

TEST(DialogPlugin, the_page_shows_each_form_and_the_answer_matches_the_form) {
  auto app = headless_app();
  // One answer for each call below, in order. The sixth is a refusal, and the dialog with one
  // button must still answer "Ok".
  Page page(*app, {true, false, true, false, true, false});
  Json ok_cancel{{"message", "Delete the recording?"}, {"buttons", "OkCancel"}, {"okButtonLabel", "OK"},
                 {"cancelButtonLabel", "Abbrechen"}};
  EXPECT_EQ(call(*app, "plugin:dialog|message", ok_cancel).value(), "Ok");
  EXPECT_EQ(call(*app, "plugin:dialog|message", ok_cancel).value(), "Cancel");
  EXPECT_EQ(call(*app, "plugin:dialog|ask", {{"message", "Keep it?"}, {"title", "Recording"}}).value(), true);
  EXPECT_EQ(call(*app, "plugin:dialog|ask", {{"message", "Keep it?"}}).value(), false);
  EXPECT_EQ(call(*app, "plugin:dialog|confirm", {{"message", "Go on?"}}).value(), true);
  EXPECT_EQ(call(*app, "plugin:dialog|message", {{"message", "Saved."}}).value(), "Ok") << "one button: closing it is OK";

  // Stops the test here if a prompt is missing, as the lines below index into the list.
  ASSERT_EQ(page.shown.size(), 6u);
  EXPECT_EQ(page.shown[0]["body"], "Delete the recording?");
  EXPECT_EQ(page.shown[0]["yes"], "OK");
  EXPECT_EQ(page.shown[0]["cancel"], "Abbrechen");
  // The Yes and No texts were left out here as well, but this dialog does not show them, so they
  // must not set a language.
  EXPECT_EQ(page.shown[0]["lang"], Json(nullptr)) << "the caller's own texts: the page's language";
  EXPECT_EQ(page.shown[2]["body"], "Recording\n\nKeep it?") << "a title heads the message";
  // Texts left out come from the back end, in its interface language, and the dialog says so.
  EXPECT_EQ(page.shown[2]["yes"], "是");
  EXPECT_EQ(page.shown[2]["cancel"], "否");
  EXPECT_EQ(page.shown[2]["lang"], "zh-TW");
  EXPECT_EQ(page.shown[4]["yes"], "確定");
  EXPECT_EQ(page.shown[4]["cancel"], "取消");
  // The dialog with one button: no second button reaches the page.
  EXPECT_EQ(page.shown[5]["cancel"], Json(nullptr));
}

TEST(DialogPlugin, default_texts_follow_the_back_end_language) {
  auto app = headless_app();
  set_interface_language(*app, InterfaceLanguage::en);
  Page page(*app, {true});
  EXPECT_EQ(call(*app, "plugin:dialog|confirm", {{"message", "Go on?"}}).value(), true);
  // Put back before the ASSERT, which would leave the test early on a failure.
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  ASSERT_EQ(page.shown.size(), 1u);
  EXPECT_EQ(page.shown[0]["yes"], "OK");
  EXPECT_EQ(page.shown[0]["cancel"], "Cancel");
  EXPECT_EQ(page.shown[0]["lang"], "en");
}

TEST(DialogPlugin, refuses_what_it_cannot_show_and_windows_without_the_permission) {
  auto app = headless_app();
  // No answers at all: each call below must fail before a prompt goes out, and the last check
  // confirms that the page saw none.
  Page page(*app, {});
  EXPECT_EQ(call(*app, "plugin:dialog|message", {{"message", "x"}, {"buttons", "YesNoCancel"}}).error(),
            "unknown dialog buttons `YesNoCancel`");
  EXPECT_EQ(call(*app, "plugin:dialog|ask", {{"message", "x"}, {"kind", "fatal"}}).error(), "unknown dialog kind `fatal`");
  // The message is the one text a page cannot leave out.
  EXPECT_FALSE(call(*app, "plugin:dialog|confirm", Json::object()).has_value());
  EXPECT_EQ(call(*app, "plugin:dialog|confirm", {{"message", "x"}}, "recbar").error(),
            "`plugin:dialog|confirm` is not allowed for window `recbar`");
  EXPECT_TRUE(page.shown.empty());
}

}  // namespace
}  // namespace tovrinax
