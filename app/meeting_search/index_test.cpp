#include "meeting_search/index.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

TEST(LiveNotesSearchText, renders_the_four_lists_and_nothing_when_they_are_empty_or_unreadable) {
  struct Case {
    const char* data;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"notes":{"keyPoints":["Budget approved"],"decisions":[],"numbers":[{"text":"3 hires"}],"todos":["Ann: send deck"],"notes":"x"}})",
       "## 重點\n- Budget approved\n\n## 數字\n- 3 hires\n\n## 待辦\n- Ann: send deck"},
      {R"({"notes":{"keyPoints":[],"decisions":[],"numbers":[],"todos":[],"notes":"only the free text"}})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(live_notes_search_text(c.data), c.text) << c.data;
}

}  // namespace
}  // namespace tovrinax::meeting_search
