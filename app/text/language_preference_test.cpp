#include "text/language_preference.hpp"

#include "core/test_support.hpp"
#include "text/commands.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(LanguagePreference, starts_as_auto_translate_and_keeps_the_text_exactly_as_sent) {
  EXPECT_EQ(get_language_preference(), "auto-translate");
  auto app = testing::make_test_app();
  register_text_commands(app->commands());
  for (std::string language : {" zh-tw ", "zh_TW", "zh-CN", "", "auto", "zh-TW"}) {
    auto answer = testing::call(*app, "set_language_preference", {{"language", language}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(get_language_preference(), language);
  }
  EXPECT_FALSE(testing::call(*app, "set_language_preference", Json::object()));
  EXPECT_FALSE(testing::call(*app, "set_language_preference", {{"language", 5}}));
  EXPECT_EQ(get_language_preference(), "zh-TW");
}

}  // namespace
}  // namespace tovrinax
