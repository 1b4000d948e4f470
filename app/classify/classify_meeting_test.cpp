#include "classify/classify_meeting.hpp"

#include "testing/database_log.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::classify {
namespace {

// Project A holds a meeting of Ann and Bo; the meeting "m" is theirs too and says A's terms.
class ClassifyMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(R"(
      INSERT INTO meetings (id, title, created_at, updated_at) VALUES
        ('a1', 'Apollo kickoff', '2026-03-02T09:00:00+00:00', 'u'),
        ('m', 'Daily follow-up', '2026-03-09T09:30:00+00:00', 'u');
      INSERT INTO projects (id, name, created_at, updated_at) VALUES ('pa', 'Apollo', 'c', 'u'), ('pb', 'Borealis', 'c', 'u');
      INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('a1', 'pa', 'c');
      INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('a1', 'S0', 'Ann'), ('a1', 'S1', 'Bo'),
        ('m', 'S0', ' ann '), ('m', 'S1', 'Bo');
      INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES
        ('g1', 'pa', 'Zephyr', 'x', 'x'), ('g2', 'pa', 'Quokka', 'x', 'x'), ('g3', 'pa', 'Marlin', 'x', 'x');
      INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) VALUES
        ('t1', 'm', 'Zephyr Quokka Marlin Zephyr Quokka Marlin Zephyr Quokka Marlin Zephyr', '00:00', 0, 1800, 'S0'),
        ('t2', 'm', 'next', '00:10', 10, NULL, 'S1');
    )");
  }
  database::testing::MigratedDatabase db;
};

TEST_F(ClassifyMeeting, files_a_clear_winner_and_never_a_refused_project) {
  auto proposal = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(proposal) << proposal.error();
  EXPECT_EQ(proposal->project_id, "pa");
  EXPECT_EQ(proposal->project_name, "Apollo");
  EXPECT_EQ(proposal->confidence, "high");
  EXPECT_EQ(proposal->source, "auto");
  set_current_ui_language(UiLanguage::en);
  EXPECT_EQ(render_stored_message(proposal->reason),
            "Attendees: ann, Bo; Terms “Marlin, Quokka, Zephyr” found 10 times; Same time slot as this project’s meetings");
  set_current_ui_language(UiLanguage::zh_tw);
  EXPECT_EQ(proposal->meeting_type, "standup");  // "daily" in the title, whatever the shape
  EXPECT_EQ(proposal->type_source, "rule");

  db.exec("INSERT INTO classification_feedback (meeting_id, project_id, created_at) VALUES ('m', 'pa', 'c')");
  auto refused = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->project_id, std::nullopt);
  EXPECT_EQ(refused->confidence, "none");
  EXPECT_EQ(refused->reason, "");

  EXPECT_EQ(classify_meeting({}, db.pool(), "none", false).error(), "找不到這場會議");
}

TEST_F(ClassifyMeeting, proposes_the_best_score_at_medium_when_the_model_may_not_be_asked) {
  db.exec("DELETE FROM glossary_terms WHERE id <> 'g1'; DELETE FROM speakers WHERE meeting_id = 'a1' AND display_name = 'Bo'");
  auto proposal = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(proposal) << proposal.error();
  EXPECT_EQ(proposal->project_id, "pa");
  EXPECT_EQ(proposal->confidence, "medium");
  EXPECT_EQ(proposal->source, "auto");
}

}  // namespace
}  // namespace tovrinax::classify
