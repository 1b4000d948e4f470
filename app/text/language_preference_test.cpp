/*
 * Sends both choices through the registered text commands and reads them back with the direct
 * functions, so the argument checks and the stored state are tested together. Each test makes its
 * own App and therefore starts from the defaults.
 */
#include "text/language_preference.hpp"

#include "testing/headless_app.hpp"
#include "text/commands.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(LanguagePreference, starts_as_auto_translate_and_keeps_the_text_exactly_as_sent) {
  auto app = testing::make_test_app();
  EXPECT_EQ(get_language_preference(*app), "auto-translate");
  register_text_commands(app->commands());
  // The empty string must come back as sent, not as the default. "zh-TW" stands last because the
  // check after the refused calls expects it to be still stored.
  for (std::string language : {" zh-tw ", "zh_TW", "zh-CN", "", "auto", "zh-TW"}) {
    auto answer = testing::call(*app, "set_language_preference", {{"language", language}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(get_language_preference(*app), language);
  }
  EXPECT_FALSE(testing::call(*app, "set_language_preference", Json::object()));
  EXPECT_FALSE(testing::call(*app, "set_language_preference", {{"language", 5}}));
  EXPECT_EQ(get_language_preference(*app), "zh-TW");
  EXPECT_EQ(get_language_preference(*testing::make_test_app()), "auto-translate") << "another App has its own";
}

TEST(LanguagePreference, the_meeting_languages_keep_language_tags_only_and_at_most_six) {
  auto app = testing::make_test_app();
  EXPECT_EQ(get_meeting_languages(*app), std::vector<std::string>{});
  register_text_commands(app->commands());
  // Of the ten entries three are refused: one for its characters, one for being empty, one for its
  // 20 characters. Seven valid tags remain, so "de", the seventh, falls to the limit of six.
  Json sent = Json::array({"en", "zh-TW", "x'); DROP", "", "a-tag-longer-than-16", "ja", "nan-TW", "ko", "fr", "de"});
  ASSERT_TRUE(testing::call(*app, "set_meeting_languages", {{"languages", sent}}));
  EXPECT_EQ(get_meeting_languages(*app), (std::vector<std::string>{"en", "zh-TW", "ja", "nan-TW", "ko", "fr"}));
  EXPECT_FALSE(testing::call(*app, "set_meeting_languages", {{"languages", "en"}}));
  EXPECT_FALSE(testing::call(*app, "set_meeting_languages", Json::object()));
  // An empty array is a valid choice and clears the list, unlike the bare string and the missing
  // field above.
  ASSERT_TRUE(testing::call(*app, "set_meeting_languages", {{"languages", Json::array()}}));
  EXPECT_EQ(get_meeting_languages(*app), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrinax
