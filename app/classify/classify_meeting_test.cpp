#include "classify/classify_meeting.hpp"
#include "classify/command_support.hpp"

#include "provider_stand_in.hpp"
#include "testing/database_log.hpp"
#include "testing/migrated_library.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::classify {
namespace {

// Project A holds a meeting of Ann and Bo; the meeting "m" is theirs too and says A's terms.
class ClassifyMeeting : public ::testing::Test {
 protected:
  // The two meetings lie exactly one week apart, at 09:00 and 09:30, which gives the time slot
  // evidence. ' ann ' differs from 'Ann' in case and spaces, so the attendee match has to ignore
  // both. Project 'pb' has no meetings and no terms, so nothing speaks for it.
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
  // GoogleTest builds a new fixture for each test, so rows deleted or added in one test do not
  // reach the next.
  database::testing::MigratedDatabase db;
};

TEST_F(ClassifyMeeting, files_a_clear_winner_and_never_a_refused_project) {
  auto proposal = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(proposal) << proposal.error();
  EXPECT_EQ(proposal->project_id, "pa");
  EXPECT_EQ(proposal->project_name, "Apollo");
  EXPECT_EQ(proposal->confidence, "high");
  EXPECT_EQ(proposal->source, "auto");
  // The reason is stored in a form that can be rendered later in a chosen language; here it is
  // read in English. The count of 10 is Zephyr four times plus Quokka and Marlin three times each
  // in transcript 't1'.
  EXPECT_EQ(render_stored_message(InterfaceLanguage::en, proposal->reason),
            "Attendees: ann, Bo; Terms “Marlin, Quokka, Zephyr” found 10 times; Same time slot as this project’s meetings");
  EXPECT_EQ(proposal->meeting_type, "standup");  // "daily" in the title, whatever the shape
  EXPECT_EQ(proposal->type_source, "rule");

  // One feedback row refuses 'pa' for this meeting. With it out of the running, the answer must be
  // no project at all, not the evidence-free 'pb'.
  db.exec("INSERT INTO classification_feedback (meeting_id, project_id, created_at) VALUES ('m', 'pa', 'c')");
  auto refused = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->project_id, std::nullopt);
  EXPECT_EQ(refused->confidence, "none");
  EXPECT_EQ(refused->reason, "");

  // The error text is Chinese because the empty context leaves the services at their default
  // language.
  EXPECT_EQ(classify_meeting({}, db.pool(), "none", false).error(), "找不到這場會議");
}

TEST_F(ClassifyMeeting, proposes_the_best_score_at_medium_when_the_model_may_not_be_asked) {
  // Leaves one shared attendee (Ann) and one term (Zephyr, four times), enough for a best score
  // but not for "high".
  db.exec("DELETE FROM glossary_terms WHERE id <> 'g1'; DELETE FROM speakers WHERE meeting_id = 'a1' AND display_name = 'Bo'");
  auto proposal = classify_meeting({}, db.pool(), "m", false);
  ASSERT_TRUE(proposal) << proposal.error();
  EXPECT_EQ(proposal->project_id, "pa");
  EXPECT_EQ(proposal->confidence, "medium");
  EXPECT_EQ(proposal->source, "auto");
}

// The title is asked for in the language of the summary it is made from, whatever the output
// language (here the default, Traditional Chinese): a small model given Chinese instructions for an
// English meeting answers with them.
TEST(MeetingTitle, is_asked_for_in_the_summarys_language) {
  // `system` and `user` are only the expected beginnings of the two messages, so the rest of the
  // prompts may change freely.
  struct Case {
    std::string summary;
    std::string system;
    std::string user;
    std::string topic;
  };
  const Case cases[] = {
      {"# Decisions\n- The team agreed to ship the release on Friday after the budget review with finance.",
       "You title meetings.", "Current title: Meeting\n\nSummary:\n# Decisions", "Release plan review"},
      {"# 決議\n- 大家同意在財務審查預算之後，於週五發佈新版本，並請產品經理追蹤進度。", "你幫會議取標題。",
       "目前標題 / Current title: Meeting\n\n會議摘要 / Summary:\n# 決議", "發佈計畫討論"},
  };
  for (const auto& c : cases) {
    stand_in::ProviderStandIn model;
    // Both rules are present in both cases, so the reply reveals which system prompt was sent: the
    // wrong language would bring back the other topic.
    model.add_chat_rule({{"systemContains", "You title meetings"}, {"reply", "Release plan review"}});
    model.add_chat_rule({{"systemContains", "你幫會議取標題"}, {"reply", "發佈計畫討論"}});
    tovrinax::testing::MigratedLibrary library;
    library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'Meeting', '2026-03-09T09:30:00+00:00', 'u');"
                "INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', 'ollama', 'm', 'small', '" +
                model.url() + "')");
    // dump() escapes the line breaks and quotes of the summary for JSON, but nothing escapes SQL
    // quotes, so a summary added to the cases must not contain a single quote.
    library.run("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m', 'completed', "
                "'x', 'x', '" + Json{{"markdown", c.summary}}.dump() + "')");
    auto title = generate_meeting_title({}, library.pool, "m");
    ASSERT_TRUE(title) << title.error();
    // The outer value tells failure from success; the inner one is empty when there was no summary
    // or no usable reply.
    ASSERT_TRUE(*title) << c.topic;
    // Only the end is compared, because the meeting's date stands in front of the topic.
    EXPECT_TRUE(title->value().ends_with(" " + c.topic)) << title->value();
    std::optional<Json> messages;
    // Requests to other paths are skipped, and the last chat request wins if there are several.
    for (const auto& request : model.requests())
      if (request.path == "/v1/chat/completions") messages = Json::parse(request.body)["messages"];
    ASSERT_TRUE(messages) << c.topic;
    EXPECT_TRUE((*messages)[0]["content"].get<std::string>().starts_with(c.system)) << (*messages)[0]["content"];
    EXPECT_TRUE((*messages)[1]["content"].get<std::string>().starts_with(c.user)) << (*messages)[1]["content"];
  }
}

}  // namespace
}  // namespace tovrinax::classify
