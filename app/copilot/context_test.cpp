#include "copilot/meeting_context.hpp"
#include "copilot/past_meetings.hpp"
#include "copilot/session.hpp"
#include "copilot/tasks.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "projects/project_store.hpp"
#include "provider_stand_in.hpp"
#include "testing/library_app.hpp"
#include "testing/migrated_library.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovrinax::copilot {
namespace {

using meeting_search::SearchHit;

// Sets just the two members the filter tests vary; the rest of the hit keeps its defaults.
SearchHit scored_hit(std::string meeting, double score) {
  SearchHit hit;
  hit.meeting_id = std::move(meeting);
  hit.score = score;
  return hit;
}

// The order of the hits is kept, so a comparison with a list of ids checks their order as well.
std::vector<std::string> meetings_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.meeting_id);
  return out;
}

TEST(PastMeetingHits, keep_positive_scores_near_the_best_outside_the_current_meeting) {
  // "now" has the highest score and stands last. A filter that took the best score before leaving
  // out the current meeting would set the bar at 30 % of 50, which is 15, and lose "a" and "b"
  // too.
  const std::vector<SearchHit> hits = {scored_hit("a", 10), scored_hit("b", 4), scored_hit("c", 2.9),
                                       scored_hit("d", 0), scored_hit("now", 50)};
  struct Case {
    std::optional<std::string> current;
    std::size_t limit;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"now", 5, {"a", "b"}},  // 2.9 is under 30 % of 10, 0 is no match
      {"now", 1, {"a"}},
      {std::nullopt, 5, {"now"}},  // the best score counts only among what is left
      {"elsewhere", 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(meetings_of(filter_past_meeting_hits(hits, c.current, c.limit)), c.kept)
        << c.current.value_or("<none>") << " limit " << c.limit;
  // Without a positive score nothing is kept, even though 0 is the best score here and would reach
  // 30 % of itself.
  EXPECT_TRUE(filter_past_meeting_hits({scored_hit("a", -1), scored_hit("b", 0)}, std::nullopt, 5).empty());
}

TEST(PastMeetingHits, become_excerpts_with_the_chunk_text_trimmed_and_cut) {
  SearchHit hit = scored_hit("m2", 3);
  hit.meeting_title = "週會";
  hit.meeting_date = "2026-12-01T10:00:00Z";
  hit.kind = "transcript";
  hit.start_time = 65;
  // The text is trimmed before it is cut to 500 characters: 300 x and 200 y remain. Cutting first
  // would count the two leading spaces and leave 198 y.
  hit.text = "  " + std::string(300, 'x') + std::string(300, 'y') + "\n";
  auto ref = hit_to_source_ref(hit);
  EXPECT_EQ(ref.meeting_id, "m2");
  EXPECT_EQ(ref.meeting_title, "週會");
  EXPECT_EQ(ref.kind, "transcript");
  EXPECT_EQ(ref.start_time, 65);
  EXPECT_EQ(ref.snippet, std::string(300, 'x') + std::string(200, 'y') + "…");
  // Text under the limit is only trimmed and gets no ellipsis.
  hit.text = " 報價含稅 ";
  EXPECT_EQ(hit_to_source_ref(hit).snippet, "報價含稅");
}

// ---- the project's meetings and summary in a library --------------------------------------------------

class ProjectContext : public ::testing::Test {
 protected:
  ProjectContext() {
    library_.run(
        "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', '採購案', 'c', 'u'), ('q', '其他', 'c', "
        "'u')");
  }

  // Adds a meeting with one transcript line from 12 to 18 seconds; an empty project leaves it
  // unfiled. The date comes from the order of the calls, so the second meeting of a test is of
  // 2026-12-02. The day is put behind a fixed "0", which gives valid dates for up to nine
  // meetings.
  void meeting(const std::string& id, const std::string& project, const std::string& talk) {
    auto connection = library_.pool.acquire();
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", id,
                        "會議 " + id, "2026-12-0" + std::to_string(++day_) + "T09:00:00Z", "u");
    connection->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
        "(?, ?, ?, '00:00', 12, 18)",
        id + "-1", id, talk);
    if (!project.empty())
      connection->execute("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES (?, ?, 'a')", id,
                          project);
  }

  // Stores version 1 of the summary of project "p", with m2 as the meeting it came from. A failed
  // ASSERT_TRUE leaves this helper alone, so the calling test goes on without a summary.
  void summary_version(const std::vector<projects::Item>& items) {
    projects::ProjectMeetingSummary source{.id = "m2", .title = "會議 m2", .created_at = "2026-12-02T09:00:00Z"};
    projects::ProgressUpdate update;
    ASSERT_TRUE(projects::insert_project_version(InterfaceLanguage::zh_tw, library_.pool, {.project_id = "p", .meeting = &source,
                                                                 .items = &items, .update = &update, .seq = 1}));
  }

  testing::MigratedLibrary library_;
  // GoogleTest builds a new fixture for each test, so the dates begin again at 2026-12-01.
  int day_ = 0;
};

TEST_F(ProjectContext, past_meetings_are_searched_only_among_the_projects_other_meetings) {
  // m1 has 報價 and 含稅 apart from each other and still matches the query 報價含稅: it is the second hit
  // further down, when no current meeting is given.
  meeting("m1", "p", "這次的報價要確認是否含稅");
  meeting("m2", "p", "上次決定報價含稅一百元，交期十二月");
  // m3 and m4 hold the very words of the query, so it is their project, or the lack of one, that
  // must keep them out. m5 is the reverse, in the right project without a match.
  meeting("m3", "q", "報價含稅的另一個專案");
  meeting("m4", "", "沒有專案的報價含稅");
  meeting("m5", "p", "午餐吃什麼");
  auto pool = &library_.pool;

  auto found = search_copilot_past_meetings(pool, {.query = "報價含稅", .current_meeting = "m1", .project_id = "p", .limit = 5});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].meeting_id, "m2");
  EXPECT_EQ(found[0].meeting_title, "會議 m2");
  // m2 was the second meeting added, hence the second of December; 12 is the start of its
  // transcript line.
  EXPECT_EQ(found[0].meeting_date, "2026-12-02T09:00:00Z");
  EXPECT_EQ(found[0].start_time, 12);
  EXPECT_NE(found[0].snippet.find("一百元"), std::string::npos);

  // A session not filed yet has no meeting of its own to leave out.
  EXPECT_EQ(search_copilot_past_meetings(pool, {.query = "報價含稅", .project_id = "p", .limit = 5}).size(), 2u);
  // Without a project nothing is searched, though the library has matching meetings.
  EXPECT_TRUE(search_copilot_past_meetings(pool, {.query = "報價含稅", .current_meeting = "m1", .limit = 5}).empty());
  // A null pool gives an empty list instead of an error.
  EXPECT_TRUE(
      search_copilot_past_meetings(nullptr, {.query = "報價含稅", .current_meeting = "m1", .project_id = "p", .limit = 5})
          .empty());
  // m3 is its project's only meeting.
  EXPECT_TRUE(
      search_copilot_past_meetings(pool, {.query = "報價含稅", .current_meeting = "m3", .project_id = "q", .limit = 5})
          .empty());
  // An unknown project is likewise answered with an empty list.
  EXPECT_TRUE(search_copilot_past_meetings(
                  pool, {.query = "報價含稅", .current_meeting = "m1", .project_id = "no-such-project", .limit = 5})
                  .empty());
}

TEST_F(ProjectContext, the_projects_open_items_come_first_fifteen_and_marked_as_the_user_marked_them) {
  meeting("m2", "p", "x");
  // The project exists at this point, so an empty answer means only that no version was stored.
  EXPECT_TRUE(project_summary_excerpts(&library_.pool, "p").empty());  // no summary yet
  std::vector<projects::Item> items;
  items.push_back({.id = "i0", .kind = ItemKind::decision, .text = "採用 A 廠商", .status = ItemStatus::noted,
                   .origin_meeting_id = "m2", .origin_meeting_date = "2026-12-02"});
  items.push_back({.id = "i1", .kind = ItemKind::todo, .text = "寄報價單", .status = ItemStatus::resolved});
  items.push_back({.id = "i2", .kind = ItemKind::issue, .text = "交期未定", .status = ItemStatus::open});
  // These 22 items bring the list to 25. Two are left out as resolved, which leaves 23 for 15
  // places, so the limit is really reached.
  for (int i = 3; i < 25; ++i)
    items.push_back({.id = "i" + std::to_string(i), .kind = ItemKind::info, .text = std::to_string(i),
                     .status = ItemStatus::noted});
  summary_version(items);
  // The user's mark is stored apart from the summary and goes before the status in it: i2 is open
  // in the version but counts as resolved.
  library_.run("INSERT INTO project_item_overrides (project_id, item_id, status, updated_at) VALUES "
               "('p', 'i2', 'resolved', 'u')");

  auto excerpts = project_summary_excerpts(&library_.pool, "p");
  ASSERT_EQ(excerpts.size(), 15u);
  EXPECT_EQ(excerpts[0].meeting_title, "專案「採購案」");
  EXPECT_EQ(excerpts[0].snippet, "決定：採用 A 廠商");
  // The excerpt points to the meeting the item first came from, while its title names the project.
  EXPECT_EQ(excerpts[0].meeting_id, "m2");
  EXPECT_EQ(excerpts[0].meeting_date, "2026-12-02");
  EXPECT_EQ(excerpts[0].kind, "project");
  // A summary item has no place in a recording to jump to.
  EXPECT_FALSE(excerpts[0].start_time);
  EXPECT_EQ(excerpts[1].snippet, "資訊：3");  // the resolved to-do and the issue marked resolved are left out
  // After the decision come the infos 3 to 16, so the excerpt at index n shows number n + 2.
  EXPECT_EQ(excerpts[14].snippet, "資訊：16");
  // "q" is a project without a summary and "gone" is no project at all; both give nothing.
  EXPECT_TRUE(project_summary_excerpts(&library_.pool, "q").empty());
  EXPECT_TRUE(project_summary_excerpts(&library_.pool, "gone").empty());
}

TEST_F(ProjectContext, invitees_come_from_timed_events_going_on_around_the_start) {
  using std::chrono::minutes;
  // A fixed moment, 2026-12-18 10:00 UTC, keeps the result independent of the day the test runs.
  auto now = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::sys_days{std::chrono::December / 18 / 2026}) +
             std::chrono::hours(10);
  auto at = [&](minutes offset) {
    return database::format_time_stamp(now + offset);
  };
  library_.run(
      "INSERT INTO calendars (id, name, source, enabled, created_at) VALUES ('work', 'Work', 'url', 1, 'c'), "
      "('off', 'Old', 'url', 0, 'c')");
  // Times are given in minutes from now, so each event below shows at once where it lies around
  // the start.
  auto event = [&](const std::string& calendar, const std::string& uid, minutes from, minutes to, bool all_day,
                   const std::string& attendees) {
    auto connection = library_.pool.acquire();
    connection->execute(
        "INSERT INTO calendar_events (calendar_id, uid, start_utc, end_utc, all_day, title, attendees_json) VALUES "
        "(?, ?, ?, ?, ?, 'Event', ?)",
        calendar, uid, at(from), at(to), all_day ? 1 : 0, attendees);
  };
  event("work", "running", minutes(-9), minutes(50), false, R"(["Ada Lovelace", "林小明"])");
  event("work", "next", minutes(5), minutes(30), false, R"(["Grace Hopper"])");
  // Ended 11 minutes before the start and therefore out. The event after it begins 11 minutes
  // later and is out too, while the one that begins in 5 minutes counts.
  event("work", "ended", minutes(-71), minutes(-11), false, R"(["Too Early"])");
  event("work", "later", minutes(11), minutes(60), false, R"(["Too Late"])");
  // Its span covers the start, so only the all-day mark keeps it out.
  event("work", "holiday", minutes(-600), minutes(800), true, R"(["All Day"])");
  // It is going on at the start too; what hides it is its calendar, which is stored with enabled =
  // 0.
  event("off", "hidden", minutes(-5), minutes(30), false, R"(["Disabled Calendar"])");

  EXPECT_EQ(calendar_participant_names(library_.pool, now),
            (std::vector<std::string>{"Ada Lovelace", "林小明", "Grace Hopper"}));
  // Five hours on, the timed events are over. The all-day one still runs, until minute 800, and
  // must not come in for want of others.
  EXPECT_TRUE(calendar_participant_names(library_.pool, now + std::chrono::hours(5)).empty());
}

// ---- live tasks that draw on past meetings, against the model stand-in --------------------------------

class PastContextTasks : public database::testing::AppWithDataFolder {
 protected:
  PastContextTasks() {
    // The library has to be created first, because the pool is taken from the app's state
    // afterwards. A constructor can't use ASSERT macros, which return from the function, so a
    // failure is added by hand.
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    database::save_model_config(
        *pool_, {.provider = "ollama", .model = "m", .whisper_model = "large-v3", .ollama_endpoint = stand_in_.url()});
    {
      // The block hands the connection back to the pool before the assistant is set up. The old
      // meeting shares the words 報價, 含稅 and A with the talk below, which lets the search find it.
      auto connection = pool_->acquire();
      connection->execute_script(
          "INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', '採購案', 'c', 'u');"
          "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('old', '十月週會', "
          "'2026-10-03T09:00:00Z', 'u');"
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
          "('old-1', 'old', '上次決定報價含稅一百元，採用 A 廠商', '00:00', 30, 36);"
          "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('old', 'p', 'a')");
    }
    state_ = make_copilot_state(app_, std::nullopt, data_);
    state_->settings.enabled = true;
    // With merging off, a suggestion task asks for one kind, named by its slot.
    state_->settings.merge_suggestions = false;
    state_->settings.lookup = true;
    on_copilot_recording_started(*state_);
    auto& session = state_->session;
    // Filled in after the recording start, so nothing the start does to the session can clear it.
    session.data.project_id = "p";
    session.transcript.push_back({"這次的報價有沒有含稅，廠商還是 A 嗎", std::nullopt, 1, 3, 9});
  }

  // Reads the second message of the newest request, the one after the system prompt. Without a
  // request it gives an empty text, so a failed expectation shows that instead of crashing.
  std::string last_user_message() {
    auto requests = stand_in_.requests();
    if (requests.empty()) return {};
    return Json::parse(requests.back().body)["messages"][1]["content"].get<std::string>();
  }

  // Declared before state_ and so destroyed after it: the server still stands when the fixture
  // lets go of the assistant.
  stand_in::ProviderStandIn stand_in_;
  std::shared_ptr<database::ConnectionPool> pool_;
  std::shared_ptr<CopilotState> state_;
};

TEST_F(PastContextTasks, a_lookup_cites_the_past_meeting_and_lands_in_the_session) {
  // The rule answers only a prompt with the excerpts' heading, so getting this reply already
  // proves that the past meeting was sent. Its source 1 means the excerpt numbered [1] in the
  // prompt.
  stand_in_.add_chat_rule({{"userContains", "過去會議／專案的摘錄"},
                           {"reply", R"([{"text":"十月已決定採用 A 廠商","t":"00:05","sources":[1],"score":9}])"}});
  // The slot is the number of the kind, and 0 to 9 is the span of talk to check, up to the end of
  // the one line spoken.
  SuggestTask lookup{static_cast<std::uint8_t>(SuggestionKind::lookup), 0, 9};
  auto outcome = run_copilot_tasks(*state_, lookup, {});
  ASSERT_TRUE(outcome) << outcome.error();
  auto* found = std::get_if<SuggestionsOutcome>(&*outcome);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->excerpts.size(), 1u);
  EXPECT_EQ(found->excerpts[0].meeting_id, "old");
  // The label is made of title, day and place in the recording; the old line starts at second 30,
  // hence 00:30.
  EXPECT_NE(last_user_message().find("[1] 十月週會（2026-10-03 00:30）"), std::string::npos) << last_user_message();

  // Running a task only returns its outcome. This step puts the suggestion in the session, under
  // the number of the session that is running.
  finish_copilot_task(*state_, {lookup, nullptr, 1, state_->session.session_number}, std::move(*outcome));
  const auto& suggestions = state_->session.data.suggestions;
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].kind, SuggestionKind::lookup);
  ASSERT_EQ(suggestions[0].sources.size(), 1u);
  // The number the model cited has been turned into the meeting it stands for.
  EXPECT_EQ(suggestions[0].sources[0].meeting_title, "十月週會");
}

TEST_F(PastContextTasks, a_lookup_with_nothing_found_asks_no_model) {
  // Without a project there is no past meeting to search, and a lookup without excerpts has
  // nothing to ask about.
  state_->session.data.project_id.reset();
  auto outcome = run_copilot_tasks(*state_, SuggestTask{static_cast<std::uint8_t>(SuggestionKind::lookup), 0, 9}, {});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<NothingOutcome>(*outcome));

  // Asked together with action items, in a talk that promises nothing, there is nothing left to do.
  state_->settings.merge_suggestions = true;
  state_->settings.actions = true;
  // With merging on, slot 0 stands for the enabled kinds together, not for a single one.
  outcome = run_copilot_tasks(*state_, SuggestTask{0, 0, 9}, {});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<NothingOutcome>(*outcome));
  // Counts over both runs above, so neither of them sent a request.
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 0u);
}

TEST_F(PastContextTasks, a_question_with_past_meetings_hands_their_excerpts_on_as_sources) {
  // Both rules fit a prompt with this heading and the first one answers, so the conditional rule
  // must be added before the one that takes any prompt.
  stand_in_.add_chat_rule({{"userContains", "# 過去會議的摘錄"}, {"reply", "含稅，十月已決定 [1]"}});
  stand_in_.add_chat_rule({{"reply", "還沒談到"}});
  auto ask = [&](bool include_past) {
    QaEntry entry;
    entry.id = include_past ? "q-past" : "q-here";
    entry.question = "報價含稅嗎？";
    entry.include_past = include_past;
    // The task carries only the id, so the question must be in the session before the task runs.
    state_->session.data.qa.push_back(entry);
    return run_copilot_tasks(*state_, QuestionTask{entry.id}, {});
  };
  auto past = ask(true);
  ASSERT_TRUE(past) << past.error();
  auto& answer = std::get<AnswerOutcome>(*past);
  EXPECT_EQ(answer.answer, "含稅，十月已決定 [1]");
  // The sources are the excerpts that went into the prompt.
  ASSERT_EQ(answer.sources.size(), 1u);
  EXPECT_EQ(answer.sources[0].meeting_id, "old");

  auto here = ask(false);
  ASSERT_TRUE(here) << here.error();
  EXPECT_EQ(std::get<AnswerOutcome>(*here).answer, "還沒談到");
  EXPECT_TRUE(std::get<AnswerOutcome>(*here).sources.empty());
  // The newest request is that of the second question, so the heading of the first can't be found
  // here.
  EXPECT_EQ(last_user_message().find("過去會議的摘錄"), std::string::npos);
}

// The summary settings leave no model on this computer: the question's entry, as the panel shows
// it, says so naming the assistant (not Ask Pip), in the App's interface language.
TEST_F(PastContextTasks, a_question_without_a_local_model_names_the_assistant_in_the_interface_language) {
  // An empty provider stands for summaries not set up, "openai" for an online service. The two are
  // refused in different words.
  struct Case {
    InterfaceLanguage language;
    std::string_view summary_provider;
    std::string_view refusal;
  };
  const Case cases[] = {
      {InterfaceLanguage::en, "", "The summary feature is not ready yet, so Pip Assistant is not available for now"},
      {InterfaceLanguage::en, "openai",
       "Pip Assistant only uses an AI that runs on this computer; an online service is connected now"},
      {InterfaceLanguage::de, "openai",
       "Der Pip-Assistent nutzt nur eine KI, die auf diesem Computer läuft; derzeit ist ein Onlinedienst verbunden"},
      {InterfaceLanguage::zh_cn, "", "摘要功能还没准备好，所以暂时不能使用 Pip 助理"},
      {InterfaceLanguage::zh_tw, "", "摘要功能還沒準備好，所以暫時不能Pip 助理"},
      {InterfaceLanguage::zh_tw, "openai", "Pip 助理只使用在這台電腦上執行的 AI；目前連接的是線上服務"},
  };
  // Serves as the number of the task and in the entry's id; the cases share one session, so the
  // ids must differ.
  std::uint64_t asked = 0;
  for (const auto& [language, provider, refusal] : cases) {
    SCOPED_TRACE(fmt::format("{} / summaries on \"{}\"", interface_language_code(language), provider));
    // The same state serves all cases, so the language must be read anew for each question instead
    // of being kept from the start.
    set_interface_language(*app_, language);
    {
      auto connection = pool_->acquire();
      connection->execute_script(fmt::format("UPDATE settings SET provider = '{}'", provider));
    }
    QaEntry entry;
    entry.id = fmt::format("q1-{}", ++asked);
    entry.question = "報價含稅嗎？";
    state_->session.data.qa.push_back(entry);
    auto outcome = run_copilot_tasks(*state_, QuestionTask{entry.id}, {});
    ASSERT_FALSE(outcome);
    // The error is handed on as the outcome, and finishing the task turns it into the status of
    // the question's entry.
    finish_copilot_task(*state_, {QuestionTask{entry.id}, nullptr, asked, state_->session.session_number},
                        std::move(outcome));
    EXPECT_EQ(state_->session.data.qa.back().status, "error");
    // The text is read from the data prepared for display in the case's language, where the status
    // above is read from the session itself.
    EXPECT_EQ(shown_copilot_data(language, state_->session.data).qa.back().error, refusal);
  }
  // The refusal comes before any request, in all the cases.
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 0u);
}

}  // namespace
}  // namespace tovrinax::copilot
