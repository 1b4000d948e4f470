/*
 * Pins the pure classification rules and the calendar title rule to worked inputs and exact
 * outputs. Two helpers build the data: one fills a candidate with chosen evidence for the ranking
 * test, the other makes an already ranked list for the decision and log tests. The cases sit on or
 * next to thresholds, so a change to a weight, limit or prompt wording shows up as a failed
 * expectation. Tests share no state and can run in any order.
 */
#include "classify/calendar_rules.hpp"
#include "classify/rules.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovrinax::classify {
namespace {

// The shape cases bracket the limits: with two speakers 45 minutes gives a type and 29.9 does not,
// and with four speakers 16 minutes does and 7.9 does not. Three speakers for 10 minutes give
// none. The NaN length checks that a length which compares false with every number yields no type.
TEST(MeetingTypeKeywords, takes_the_first_group_then_the_meetings_shape) {
  struct Case {
    const char* title;
    std::size_t speakers;
    double minutes;
    // The type id and then the source; an empty optional means that no match is expected.
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"Daily sync", 9, 60, std::pair("standup", "rule")},  // group 1 before group 7
      {"產品週會", 0, 0, std::pair("project_sync", "rule")},
      {"DEMO for Acme", 0, 0, std::pair("client", "rule")},  // letter case folded
      {"Catch-up", 2, 45, std::pair("one_on_one", "structure")},
      {"Catch-up", 2, 29.9, std::nullopt},
      {"Catch-up", 4, 16, std::pair("standup", "structure")},
      {"Catch-up", 4, 7.9, std::nullopt},
      {"Catch-up", 3, 10, std::nullopt},
      {"Catch-up", 2, std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    auto match = match_meeting_type_keywords(c.title, c.speakers, c.minutes);
    // Stops the test on a mismatch, so that `*c.expected` below is read only when it holds a
    // value.
    ASSERT_EQ(match.has_value(), c.expected.has_value()) << c.title << " " << c.minutes;
    if (match) {
      EXPECT_EQ(std::pair(match->type_id, match->source), *c.expected) << c.title;
    }
  }
}

// Matching ignores letter case, yet the terms come back in the entry's own spelling: the text
// holds "kubernetes" and the hit reads "Kubernetes". Counting overlaps would find "aa" three times
// in "aaaa" and make the total 5. "Helm" is absent from the text, so it is not listed.
TEST(GlossaryHits, counts_non_overlapping_forms_of_two_characters_or_more) {
  std::vector<GlossaryEntry> entries = {
      {"Kubernetes", {"k8s", "q"}},  // "q" is too short to count
      {"aa", {}},
      {"Helm", {}},
  };
  auto hits = count_glossary_term_hits("K8S and kubernetes, q q q\naaaa", entries);
  EXPECT_EQ(hits.terms, (std::vector<std::string>{"Kubernetes", "aa"}));
  EXPECT_EQ(hits.occurrences, 4u);  // k8s, kubernetes, and "aa" twice in "aaaa"
}

// Builds a candidate from the evidence the score depends on, with the id doubling as the name.
// `attendees` is the size of the whole attendee list, separate from the matched names, so a
// partial match can be expressed.
ProjectCandidate evidence(std::string id, std::uint64_t attendees, std::vector<std::string> matched,
                          std::vector<std::string> terms, std::uint64_t hits, double similarity, double slot) {
  ProjectCandidate candidate{.project_id = id, .project_name = id};
  candidate.attendee_count = attendees;
  candidate.matched_attendees = std::move(matched);
  // The size has to be taken before the next line moves `terms` away; swapped, the count would
  // come from a moved-from vector.
  candidate.distinct_terms = terms.size();
  candidate.matched_terms = std::move(terms);
  candidate.term_occurrences = hits;
  candidate.content_similarity = similarity;
  candidate.time_slot_score = slot;
  return candidate;
}

// Three terms and ten occurrences fill the term share of 0.45, and a lone candidate holds all the
// similarity, another 0.45. With no attendees and no time slot that makes 0.9. The same evidence
// with two of four attendees matched gives 0.725, so a half-matched attendee list lowers the
// score.
TEST(RankCandidates, weighs_the_evidence_and_keeps_ties_in_order) {
  auto with_people = rank_candidates({evidence("a", 4, {"Ann", "Bo"}, {"x", "y", "z"}, 10, 2.5, 0)});
  EXPECT_NEAR(with_people[0].score, 0.725, 1e-9);
  auto without_people = rank_candidates({evidence("a", 0, {}, {"x", "y", "z"}, 10, 2.5, 0)});
  EXPECT_NEAR(without_people[0].score, 0.9, 1e-9);
  // One term of three gives 0.7 / 3 and two occurrences add 0.06; times 0.45 that is 0.132, and
  // the full time slot adds 0.1, for 0.232 in total.
  auto small = rank_candidates({evidence("a", 0, {}, {"x"}, 2, 0, 1)});
  EXPECT_NEAR(small[0].score, 0.45 * (0.7 / 3 + 0.06) + 0.1, 1e-9);

  // Similarity counts as a share of all projects' similarity; equal scores stay in list order.
  auto ranked = rank_candidates({evidence("p1", 0, {}, {}, 0, 1, 0), evidence("p2", 0, {}, {}, 0, 3, 0),
                                 evidence("p3", 0, {}, {}, 0, 1, 0)});
  // The similarities 1, 3 and 1 sum to 5, so p2 has a share of 0.6 and scores 0.27, while p1 and
  // p3 score 0.09 each. The tie shows whether the sort is stable: p1 must stay before p3.
  std::vector<std::string> order;
  for (const auto& c : ranked) order.push_back(c.project_id);
  EXPECT_EQ(order, (std::vector<std::string>{"p2", "p1", "p3"}));
  EXPECT_NEAR(ranked[0].score, 0.45 * 0.6, 1e-9);
}

// Names the projects p0, p1 and so on in the order given. It does not sort, so callers pass the
// scores from highest to lowest, as a ranked list has them.
std::vector<ProjectSuggestion> scored(std::vector<double> scores) {
  std::vector<ProjectSuggestion> list;
  for (std::size_t i = 0; i < scores.size(); ++i) list.push_back({fmt::format("p{}", i), "n", "r", scores[i]});
  return list;
}

TEST(ExplainClassifyRule, names_the_clues_that_apply_in_the_language_shown) {
  // Designated initializers have to follow the order in which ProjectCandidate declares its
  // fields, so reordering that struct affects these cases too.
  ProjectCandidate all{.matched_attendees = {"Ann", "Bo", "Cy", "Di"}, .attendee_count = 6,
                       .matched_terms = {"k8s", "helm"}, .distinct_terms = 2, .term_occurrences = 7,
                       .content_similarity = 0.2, .time_slot_score = 0.5};
  struct Case {
    ProjectCandidate candidate;
    InterfaceLanguage language;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {all, InterfaceLanguage::zh_tw,
       "與會者：Ann、Bo、Cy；詞彙「k8s、helm」出現 7 次；內容和這個專案的會議相近；和這個專案的會議同一時段"},
      {all, InterfaceLanguage::en,
       "Attendees: Ann, Bo, Cy; Terms “k8s, helm” found 7 times; Content close to this project’s meetings; Same time "
       "slot as this project’s meetings"},
      {{.content_similarity = 0.1, .time_slot_score = 0.49}, InterfaceLanguage::zh_cn, "内容和这个项目的会议相近"},
      // A count is written as the language shown writes numbers, and chooses its plural form there.
      {{.matched_terms = {"k8s"}, .distinct_terms = 1, .term_occurrences = 12345}, InterfaceLanguage::en,
       "Terms “k8s” found 12,345 times"},
      {{.matched_terms = {"k8s"}, .distinct_terms = 1, .term_occurrences = 12345}, InterfaceLanguage::de,
       "Begriffe „k8s“ 12.345-mal gefunden"},
      {{.matched_terms = {"k8s"}, .distinct_terms = 1, .term_occurrences = 1}, InterfaceLanguage::fr,
       "Termes « k8s » trouvés une fois"},
      {{.matched_terms = {"k8s"}, .distinct_terms = 1, .term_occurrences = 12345}, InterfaceLanguage::zh_tw,
       "詞彙「k8s」出現 12,345 次"},
      {{}, InterfaceLanguage::en, "Few clues"},
  };
  // Goes through the stored form and back, because the explanation itself has no language; one is
  // chosen only when it is rendered.
  for (const auto& c : cases) {
    auto stored = explain_classify_rule(c.candidate);
    EXPECT_EQ(render_stored_message(c.language, stored), c.shown);
  }
}

TEST(DecideFromScores, needs_a_clear_lead_to_decide) {
  using Kind = ScoreDecision::Kind;
  // The edges are inclusive: a lone 0.6 is decided with no runner-up to lead. 0.8 - 0.6 comes out
  // just above 0.2 in doubles, so that pair meets the required lead as well.
  EXPECT_EQ(decide_from_scores({}).kind, Kind::nothing);
  EXPECT_EQ(decide_from_scores(scored({0.6})).kind, Kind::decided);
  EXPECT_EQ(decide_from_scores(scored({0.8, 0.6})).kind, Kind::decided);
  // 0.61 is high enough, but its lead of 0.16 is too small, so both projects go to the model.
  auto unsure = decide_from_scores(scored({0.61, 0.45}));
  EXPECT_EQ(unsure.kind, Kind::ask_model);
  EXPECT_EQ(unsure.offered.size(), 2u);
  // The 0.3 limit applies to the best score alone: of seven projects the first five are offered,
  // including those at 0.2 and 0.1.
  EXPECT_EQ(decide_from_scores(scored({0.5, 0.4, 0.3, 0.2, 0.1, 0.05, 0.01})).offered.size(), 5u);
  EXPECT_EQ(decide_from_scores(scored({0.29})).kind, Kind::nothing);
}

// Compares the whole prompt text, so any change of label, separator or blank line has to be made
// here too. The candidate's hint is trimmed at both ends, and 3005 characters of content are cut
// to 3000.
TEST(ClassifyPrompt, lists_candidates_types_and_the_head_of_the_content) {
  std::string content(3005, 'x');
  auto prompt = build_classify_prompt({.title = "Kickoff",
                                       .attendees = {"Ann", "Bo"},
                                       .content = content,
                                       .candidates = {{"p1", "Apollo", "  deck；budget "}},
                                       .types = {{"general", "一般會議"}, {"retro", "回顧會議"}}});
  EXPECT_EQ(prompt, "會議標題：Kickoff\n與會者：Ann、Bo\n\n候選專案：\n- id: p1｜Apollo｜deck；budget\n\n"
                    "會議類型（id：名稱）：general：一般會議、retro：回顧會議\n\n會議內容（開頭）：\n" +
                        std::string(3000, 'x') + "\n");
  // Without attendees or types their lines disappear, while the candidates heading stays even with
  // nothing below it.
  EXPECT_EQ(build_classify_prompt({.title = "T", .content = "c"}), "會議標題：T\n\n候選專案：\n\n會議內容（開頭）：\nc\n");
}

TEST(ClassifyReply, keeps_only_offered_ids_and_known_confidence_words) {
  // The braces inside the reasoning block matter: were the block left in, the object would start
  // at its "{" and fail to parse. The id is accepted after trimming, but "HIGH" is not one of the
  // lower-case words and falls back to "low". The unknown type is dropped without rejecting the
  // reply.
  auto reply = parse_classify_reply(
      "<think>hmm {}</think>```json\n{\"project_id\": \" p1 \", \"confidence\": \"HIGH\", \"meeting_type\": \"x\"}\n```",
      {"p1", "p2"}, {"retro"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->project_id, "p1");
  EXPECT_EQ(reply->confidence, "low");
  EXPECT_EQ(reply->meeting_type, std::nullopt);
  EXPECT_EQ(reply->reason, "");

  // A project id written as the string "null" means no project, and the other fields of the reply
  // are still used.
  auto named = parse_classify_reply(R"({"project_id": "null", "confidence": "medium", "reason": " why ",
                                        "meeting_type": "retro"})",
                                    {"p1"}, {"retro"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->project_id, std::nullopt);
  EXPECT_EQ(named->confidence, "medium");
  EXPECT_EQ(named->reason, "why");
  EXPECT_EQ(named->meeting_type, "retro");

  // A rambling reason is shown as its first line, cut to 200 characters.
  auto long_reason = parse_classify_reply(
      fmt::format(R"({{"project_id": "p1", "confidence": "high", "reason": "\n {}\nSecond line"}})", std::string(300, 'x')),
      {"p1"}, {});
  ASSERT_TRUE(long_reason);
  // The blank line at the start is skipped, and the ellipsis counts as the 200th character, which
  // leaves 199 of the 300 letters.
  EXPECT_EQ(long_reason->reason, std::string(199, 'x') + "…");
  auto lines = parse_classify_reply(R"({"project_id": "p1", "confidence": "high", "reason": "理由は名前です\n**二行目**"})", {"p1"}, {});
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->reason, "理由は名前です");

  // The answer form copied with an offered id (SmolLM2 360M does): the placeholders are no reason or type.
  for (std::string_view placeholder : {"一句話原因", " One-sentence reason "}) {
    // The second placeholder has spaces around it, so the comparison must come after trimming. The
    // copied type text is not an offered id and gives no type.
    auto copied = parse_classify_reply(fmt::format(R"({{"project_id": "p1", "confidence": "high", "reason": "{}",
                                                      "meeting_type": "類型 id 或 null"}})", placeholder),
                                       {"p1"}, {"retro"});
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->project_id, "p1");
    EXPECT_EQ(copied->reason, "") << placeholder;
    EXPECT_EQ(copied->meeting_type, std::nullopt);
  }

  // Here the last "}" stands before the first "{", so there is no span to cut out; the next reply
  // has a span that does not parse.
  EXPECT_FALSE(parse_classify_reply("} no object {", {"p1"}, {}));
  EXPECT_FALSE(parse_classify_reply("{not json}", {"p1"}, {}));
}

TEST(PrintableChars, drops_control_characters_and_keeps_300) {
  // The literal is split because a hex escape takes every hex digit that follows, and "d" would
  // become part of it.
  EXPECT_EQ(keep_printable_chars("a\tb\nc\x7f" "d"), "ab\ncd");
  EXPECT_EQ(keep_printable_chars(std::string(400, 'z')).size(), 300u);
}

TEST(TopScores, rounds_to_two_decimals_with_at_least_one) {
  // 1.0 and 0.4 keep one decimal once trailing zeros go. 0.125 is exact in binary, and its tie
  // goes up to 0.13 where half-to-even formatting would give 0.12. The fourth project is left out.
  EXPECT_EQ(top_scores_for_log(scored({1.0, 0.404, 0.125, 0.1})), R"([("p0", 1.0), ("p1", 0.4), ("p2", 0.13)])");
  EXPECT_EQ(top_scores_for_log({}), "[]");
}

TEST(CalendarTitleRule, matches_the_first_rule_whose_pattern_the_title_holds) {
  // The blank pattern of r1 must be skipped, since an empty text is found in every title. r2
  // matches after trimming and case folding, and wins over r3 by its place in the list.
  std::vector<CalendarTitleRule> rules = {{"r1", "  ", "p0"}, {"r2", " ACME ", "p1"}, {"r3", "acme", "p2"}};
  auto rule = match_calendar_title_rule("Acme weekly", rules);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->project_id, "p1");
  EXPECT_FALSE(match_calendar_title_rule("Other", rules));
}

TEST(TagReply, prefers_existing_tags_and_allows_one_new_name) {
  std::vector<std::string> existing = {"Budget", "Hiring"};
  EXPECT_EQ(build_tag_prompt("sum", {}, true), "現有標籤：（沒有）\n\n會議摘要：\nsum\n");
  EXPECT_EQ(build_tag_prompt("sum", existing, true), "現有標籤：Budget、Hiring\n\n會議摘要：\nsum\n");
  EXPECT_EQ(build_tag_prompt("sum", {}, false), "Existing tags: (none)\n\nMeeting summary:\nsum\n");
  EXPECT_EQ(build_tag_prompt("sum", existing, false), "Existing tags: Budget, Hiring\n\nMeeting summary:\nsum\n");
  // "Launch" takes the one place for a new name, so "Travel" is dropped. " #budget " becomes the
  // stored "Budget" and "BUDGET" repeats it. The number is no string, the next name has 21
  // characters, and "Hiring" fills the third place before "Extra".
  auto reply = R"(```json
{"tags": ["Launch", "Travel", " #budget ", "BUDGET", 3, "abcdefghijklmnopqrstu", "Hiring", "Extra"]}
```)";
  EXPECT_EQ(parse_tag_reply(reply, existing, false), (std::vector<std::string>{"Launch", "Budget", "Hiring"}));
  EXPECT_EQ(parse_tag_reply(reply, existing, true), (std::vector<std::string>{"Budget", "Hiring"}));
  EXPECT_EQ(parse_tag_reply(R"({"tags": ["Ä"]})", {"ä"}, false), (std::vector<std::string>{"Ä"}));  // ASCII case only
  EXPECT_TRUE(parse_tag_reply(R"({"tags": "x"})", existing, false).empty());
  // The skipped markup does not use up the place for a new name, or "Launch" would be missing.
  EXPECT_EQ(parse_tag_reply(R"({"tags": ["<template>", "<|im_end|>", "Budget", "Launch"]})", existing, false),
            (std::vector<std::string>{"Budget", "Launch"}))
      << "the prompt's markup written back is no tag";
  EXPECT_EQ(parse_tag_reply(R"({"tags": ["tag1", "TAG2", "標籤1", "Field trip"]})", existing, false),
            (std::vector<std::string>{"Field trip"}))
      << "nor are the example names of the answer form";
  EXPECT_EQ(parse_tag_reply(R"({"tags": ["tag1"]})", {"Tag1"}, true), (std::vector<std::string>{"Tag1"}))
      << "a tag of the user's that happens to be so named is theirs";
  EXPECT_EQ(parse_tag_reply("{\"tags\": [\"\u200F#Budget\", \"Launch\u200B\", \"\uFEFFlaunch\"]}", existing, false),
            (std::vector<std::string>{"Budget", "Launch"}))
      << "invisible marks at the ends make no other tag";
  // "ai" repeats the first name. The new full-width name is returned as the reply wrote it:
  // folding serves the comparison and does not rewrite what is kept.
  EXPECT_EQ(parse_tag_reply(R"({"tags": ["ＡＩ", "ai", "Ｑ３ ｐｌａｎ", "ｂｕｄｇｅｔ"]})", {"AI", "Budget"}, false),
            (std::vector<std::string>{"AI", "Ｑ３ ｐｌａｎ", "Budget"}))
      << "full-width Latin letters name the tag of the same ASCII letters";
  // The match returns the stored composed spelling, while the new name keeps its decomposed
  // accents.
  EXPECT_EQ(parse_tag_reply("{\"tags\": [\"Cafe\u0301\", \"re\u0301sume\u0301\"]}", {"Caf\u00E9"}, false),
            (std::vector<std::string>{"Caf\u00E9", "re\u0301sume\u0301"}))
      << "a name with its accents decomposed (as from a Mac) is the tag of the composed name";
  EXPECT_TRUE(parse_tag_reply("no json", existing, false).empty());
}

}  // namespace
}  // namespace tovrinax::classify
