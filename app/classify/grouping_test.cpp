/*
 * Checks how unfiled meetings are grouped and how a model's grouping answer is read. Titles are
 * first cut into keywords, the grouping tests then build on those words together with tags and
 * dismissal keys, and the reply and prompt tests cover the road through the model. Expected values
 * are written out in full, so a change in order, claiming or trimming shows up as a failed
 * comparison.
 */
#include "classify/grouping.hpp"

#include <gtest/gtest.h>

namespace tovrinax::classify {
namespace {

// Joins name and reason, so that one comparison checks the order of the groups and which pass made
// each.
std::vector<std::string> names_of(const std::vector<GroupCandidate>& groups) {
  std::vector<std::string> names;
  for (const auto& group : groups) names.push_back(group.name + ":" + group.reason);
  return names;
}

// "Q3" leaves the lone letter q, which is too short. "會議" is long enough for an ideograph word and
// still gives nothing, because it is a stop word.
TEST(TitleKeywords, cuts_words_at_script_changes_and_drops_short_and_stop_words) {
  EXPECT_EQ(title_keywords("Budget Q3 plan"), (std::set<std::string>{"budget", "plan"}));
  EXPECT_EQ(title_keywords("ABC嘉新報價"), (std::set<std::string>{"abc", "嘉新報價"}));
  EXPECT_EQ(title_keywords("Weekly sync with Acme"), (std::set<std::string>{"acme"}));
  EXPECT_TRUE(title_keywords("會議").empty());
  EXPECT_TRUE(title_keywords("").empty());
}

// Short words also fall out here: "もり" and "예산" have two letters and are not ideographs. The Hindi
// row is compared with the result for the same title without its date, so it checks the date
// skipping and not the word cutting.
TEST(TitleKeywords, skip_the_date_in_front_of_a_made_title_in_every_interface_language) {
  struct Case {
    std::string_view title;
    std::set<std::string> words;
  };
  const std::vector<Case> cases = {
      {"Jan 5 Acme quote", {"acme", "quote"}},
      {"Dec 31, 2024 Budget review", {"budget", "review"}},
      {"5 janv. 2026 Lancement Kestrune", {"lancement", "kestrune"}},
      {"12 mars Budget", {"budget"}},
      {"3 ene Presupuesto", {"presupuesto"}},
      {"3. März Planung", {"planung"}},
      {"7 de out. de 2025 Orçamento", {"orçamento"}},
      {"1/5 嘉新報價", {"嘉新報價"}},
      {"2024/1/5 嘉新報價", {"嘉新報價"}},
      {"2025年1月5日 見積もり確認", {"見積", "確認"}},
      {"1월 5일 예산 검토회의", {"검토회의"}},
      {"4 मार्च बजट समीक्षा", title_keywords("बजट समीक्षा")},
      // A month that is part of the topic stays.
      {"March planning", {"march", "planning"}},
      {"Mar 2026 roadmap", {"mar", "roadmap"}},
  };
  for (const auto& [title, words] : cases) EXPECT_EQ(title_keywords(title), words) << title;
}

// "jan" has the three letters a keyword needs, so without the date skipping these three titles
// would share it and form a group at minimum 2.
TEST(GroupMeetings, made_titles_of_one_month_form_no_group_of_that_month) {
  std::vector<SuggestionCandidate> candidates = {
      {"m1", "Jan 5 Acme quote", {}}, {"m2", "Jan 9 Hiring plan", {}}, {"m3", "Jan 12 Office move", {}}};
  EXPECT_TRUE(group_meetings_for_classification(candidates, {}, 2).empty());
}

// Claimed meetings count for nothing later: the word "plan" is in m2 and m4, but the budget tag
// took m2, which leaves one meeting and no group.
TEST(GroupMeetings, tag_groups_claim_first_then_title_words_in_count_order) {
  std::vector<SuggestionCandidate> candidates = {
      {"m1", "Budget review", {"budget", "alpha"}},
      {"m2", "Budget Q3 plan", {"budget"}},
      {"m3", "Hiring", {"budget"}},
      {"m4", "Alpha plan", {"alpha"}},
      {"m5", "Budget wrap-up", {}},
      {"m6", "Meeting 2025-01-02", {"hiring"}},  // a default title adds no words
      {"m7", "budget close", {"hiring"}},
      {"m8", "Budget final", {}},
  };
  auto groups = group_meetings_for_classification(candidates, {}, 2);
  EXPECT_EQ(names_of(groups), (std::vector<std::string>{"budget:tag", "hiring:tag", "budget:title"}));
  EXPECT_EQ(groups[0].meeting_ids, (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(groups[1].meeting_ids, (std::vector<std::string>{"m6", "m7"}));
  EXPECT_EQ(groups[2].meeting_ids, (std::vector<std::string>{"m5", "m8"}));  // m1, m2 and m7 were claimed
  // "alpha" keeps one unclaimed member (m4) and gives nothing. With minimum 3 the hiring tag gives
  // no group, so m7 stays free for the title word.
  auto larger = group_meetings_for_classification(candidates, {}, 3);
  EXPECT_EQ(names_of(larger), (std::vector<std::string>{"budget:tag", "budget:title"}));
  EXPECT_EQ(larger[1].meeting_ids, (std::vector<std::string>{"m5", "m7", "m8"}));
}

// The key is made from b and a in that order and still matches the tag group, since ids are sorted
// before joining. Both meetings then stay free for the title word. The ids come out sorted and the
// titles in candidate order, so equal positions in the two lists may belong to different meetings.
TEST(GroupMeetings, a_dismissed_group_claims_nothing) {
  std::vector<SuggestionCandidate> candidates = {
      {"b", "Launch prep", {"x"}}, {"a", "Launch day", {"x"}}, {"c", "Launch retro", {}}};
  auto groups = group_meetings_for_classification(candidates, {dismissal_key({"b", "a"})}, 2);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "launch");
  EXPECT_EQ(groups[0].meeting_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(groups[0].titles, (std::vector<std::string>{"Launch prep", "Launch day", "Launch retro"}));
  EXPECT_EQ(to_json_value(groups[0]).dump(),
            R"({"name":"launch","meetingIds":["a","b","c"],"titles":["Launch prep","Launch day","Launch retro"],"reason":"title"})");
  EXPECT_TRUE(group_meetings_for_classification({}, {}, 2).empty());
}

// The blank-named group is dropped without using up meeting 3, so "+3" can still claim it. The
// second 2 is a repeat, 9 is above the count, 0 and -1 are below 1, and 1.5 is not whole. "Other"
// is left without a meeting and goes too.
TEST(GroupReply, reads_numbers_leniently_and_gives_each_meeting_one_group) {
  auto groups = parse_group_reply(
      R"(Sure! {"groups": [{"name": "  ", "items": [3]}, {"name": " Launch ", "items": [1, "2", 2, 9, 0, -1, 1.5, "+3"]},
          {"name": "Other", "items": [3, true, null]}, {"name": "Empty", "items": []}]} done)",
      3);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "Launch");
  EXPECT_EQ(groups[0].positions, (std::vector<std::size_t>{0, 1, 2}));

  // Group A has used 3, so B keeps just " 1 ", a number in padded text, as position 0.
  auto later = parse_group_reply(R"({"groups": [{"name": "A", "items": [3]}, {"name": "B", "items": [3, " 1 "]}]})", 3);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[1].positions, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(parse_group_reply(R"({"groups": [{"name": 1, "items": [1]}]})", 3).empty());
  EXPECT_TRUE(parse_group_reply("no braces", 3).empty());
  auto long_name = parse_group_reply(fmt::format(R"({{"groups": [{{"name": "{}", "items": [1]}}]}})", std::string(40, 'n')), 1);
  ASSERT_EQ(long_name.size(), 1u);
  EXPECT_EQ(long_name[0].name, std::string(30, 'n'));
}

// Line feeds are removed without a space in their place, hence "line oneline two". An empty text
// still gets its indented line.
TEST(GroupPrompt, numbers_the_meetings_with_a_one_line_excerpt) {
  EXPECT_EQ(build_group_prompt({{" Kickoff ", "line one\nline two"}, {"Empty", ""}}),
            "1. Kickoff\n   line oneline two\n2. Empty\n   \n");
  EXPECT_EQ(strip_newlines("a\r\nb", 300), "a\rb");
  EXPECT_EQ(strip_newlines(std::string(400, 'x'), 300).size(), 300u);
}

}  // namespace
}  // namespace tovrinax::classify
