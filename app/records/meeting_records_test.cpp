#include "records/batch_options.hpp"
#include "records/cleanup_check_outcome.hpp"
#include "records/project_candidates.hpp"
#include "records/usage_report.hpp"

#include "testing/record_outcome.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::read_outcome;

TEST(JudgeCleanupMaterial, reports_short_then_silent_meetings_in_which_little_was_said) {
  struct Case {
    CleanupMeasures measures;
    std::string_view answer;
  } cases[] = {
      {{.seconds = 40, .speech_seconds = 12, .chars = 120, .min_minutes = 2},
       R"({"reason":"short","seconds":40.0,"speechSeconds":12.0,"chars":120})"},
      {{.seconds = 90, .speech_seconds = 80, .chars = 30, .min_minutes = 2},
       R"({"reason":"short","seconds":90.0,"speechSeconds":80.0,"chars":30})"},
      // A short call of a dozen lines of dialogue is kept.
      {{.seconds = 108, .speech_seconds = 80, .chars = 900, .min_minutes = 2}, "null"},
      {{.seconds = 600, .speech_seconds = 300, .chars = 40, .min_minutes = 2},
       R"({"reason":"silent","seconds":600.0,"speechSeconds":300.0,"chars":40})"},
      {{.seconds = 600, .speech_seconds = 29.5, .chars = 200, .min_minutes = 2},
       R"({"reason":"silent","seconds":600.0,"speechSeconds":29.5,"chars":200})"},
      {{.seconds = 600, .speech_seconds = 45, .chars = 200, .min_minutes = 2}, "null"},
      {{.seconds = 120, .speech_seconds = 30, .chars = 50, .min_minutes = 2}, "null"},
      // A meeting without a known length is never "short".
      {{.seconds = 0, .speech_seconds = 45, .chars = 200, .min_minutes = 2}, "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_json(to_json_value(judge_cleanup_material(c.measures))), c.answer) << c.measures.seconds;
  }
}

TEST(UsageReportWrite, writes_unknown_graphics_memory_as_null) {
  UsageReport report{.meeting_id = "meeting-1", .title = "Weekly", .minutes = 30,
                     .rows = {{.task = "summary", .requests = 2, .busy_ms = 1500, .share = 0.5,
                               .prompt_tokens = 100, .completion_tokens = 20, .thinking = true}},
                     .advice = {"suggestHeavy"}};
  EXPECT_EQ(write_json(to_json_value(report)),
            R"({"meetingId":"meeting-1","title":"Weekly","minutes":30.0,"rows":[{"task":"summary","requests":2,)"
            R"("busyMs":1500,"share":0.5,"promptTokens":100,"completionTokens":20,"thinking":true}],)"
            R"("peakVramMb":null,"advice":["suggestHeavy"]})");
  report.peak_vram_mb = 6144;
  EXPECT_NE(write_json(to_json_value(report)).find(R"("peakVramMb":6144,)"), std::string::npos);
}

TEST(BatchOptionsRead, every_option_may_be_left_out) {
  EXPECT_EQ(read_outcome<BatchOptions>(R"({"projectId":"project-1"})"),
            R"({"projectId":"project-1","language":null,"model":null,"provider":null,"templateId":null,)"
            R"("summaryLanguage":null,"summarize":null})");
  EXPECT_EQ(read_outcome<BatchOptions>("[]"), read_outcome<BatchOptions>("{}"));
  EXPECT_EQ(read_outcome<BatchOptions>(R"({"summarize":"yes"})"), "invalid type: string \"yes\", expected a boolean");
}

TEST(ScoreProjectCandidates, weighs_attendees_terms_content_and_time) {
  std::vector<ProjectCandidate> candidates = {
      {.project_id = "p1", .project_name = "Alpha", .matched_attendees = {"Ann", "Bo"}, .attendee_count = 4,
       .matched_terms = {"k8s", "helm", "argo"}, .distinct_terms = 3, .term_occurrences = 10,
       .content_similarity = 0.8, .time_slot_score = 1},
      {.project_id = "p2", .project_name = "Beta", .time_slot_score = 0.3},
      {.project_id = "p3", .project_name = "Gamma", .content_similarity = 0.4},
      {.project_id = "p4", .project_name = "Delta", .matched_attendees = {"A", "B", "C"}, .attendee_count = 2,
       .distinct_terms = 30, .term_occurrences = 100, .content_similarity = 0.8, .time_slot_score = 7},
  };
  auto suggestions = score_project_candidates(candidates);
  ASSERT_EQ(suggestions.size(), 4u);
  EXPECT_NEAR(suggestions[0].score, 0.625, 1e-12);  // 0.8 of the 2.0 similarity in all
  EXPECT_NEAR(suggestions[1].score, 0.03, 1e-12);
  EXPECT_NEAR(suggestions[2].score, 0.45 * 0.2, 1e-12);  // a fifth of the similarity in all
  EXPECT_NEAR(suggestions[3].score, 1.0, 1e-12);         // limited to 1
  EXPECT_EQ(suggestions[0].project_id, "p1");
  EXPECT_EQ(suggestions[0].project_name, "Alpha");
  EXPECT_TRUE(score_project_candidates({}).empty());
}

TEST(ScoreProjectCandidates, gives_no_content_share_when_nothing_is_similar) {
  std::vector<ProjectCandidate> candidates = {{.content_similarity = -0.5, .time_slot_score = 1},
                                             {.content_similarity = 0, .time_slot_score = 1}};
  for (const auto& suggestion : score_project_candidates(candidates)) EXPECT_NEAR(suggestion.score, 0.1, 1e-12);
}

TEST(ProjectSuggestionWrite, uses_camel_case_keys) {
  EXPECT_EQ(write_json(to_json_value(ProjectSuggestion{"p1", "Alpha", "few clues", 0.5})),
            R"({"projectId":"p1","projectName":"Alpha","reason":"few clues","score":0.5})");
}

}  // namespace
}  // namespace tovrinax
