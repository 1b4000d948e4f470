/*
 * Drives the live assistant's session through its entry points and checks the session data, the
 * dispatched tasks and the status text that come out. In the LiveSession tests no model runs: a
 * test takes the TaskDispatch a tick returned, or builds one by hand, and gives
 * finish_copilot_task the outcome or the failure text itself. Ticks and status calls take their
 * time as an argument, so intervals of up to minutes pass without waiting. The later tests check
 * text building on its own: status wording, the context of a question, the cleaning of a reply and
 * the input of a summary. The last one goes through the app's events and commands, to check the
 * order in which an event reaches the assistant and a page.
 */
#include "audio/recording/recording_events.hpp"
#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "copilot/tasks.hpp"
#include "machine_profile/load_guard.hpp"
#include "testing/headless_app.hpp"
#include "testing/library_app.hpp"
#include "testing/running_recording.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <gtest/gtest.h>

namespace tovrinax::copilot {
namespace {

using namespace std::chrono_literals;

// Builds the JSON of one transcript update as the listener takes it. Times are seconds into the
// recording, and the id is what tells a repeated line from a new one, so tests give each new line
// its own.
Json segment(std::uint64_t id, std::string text, double start, double end, bool partial = false) {
  return Json{{"text", std::move(text)}, {"sequence_id", id},  {"is_partial", partial},
              {"audio_start_time", start}, {"audio_end_time", end}, {"speaker_key", nullptr}};
}

// Gives each test a fresh state in a temporary folder, with the assistant on, notes every 30 s and
// suggestions every 20 s. The offsets the tests pass to tick (21 s, 31 s, 62 s) are chosen just
// past these intervals, so changing a value here means changing them too.
class LiveSession : public ::testing::Test {
 protected:
  LiveSession() {
    state_ = make_copilot_state({}, std::nullopt, folder_.path());
    // settings_copy returns a copy, so the changed settings have to be assigned back to take
    // effect.
    auto settings = state_->settings_copy();
    settings.enabled = true;
    settings.notes_interval_sec = 30;
    settings.follow_up = true;
    settings.suggest_interval_sec = 20;
    state_->settings = settings;
  }

  CopilotSession& session() { return state_->session; }
  // Runs one pass of the scheduler at the given moment and returns the tasks it wants started.
  // Nothing starts them here: a dispatched task counts as running until the test finishes it or
  // clears it. Without an activity, live translation is neither running nor busy.
  std::vector<TaskDispatch> tick(SteadyClock::time_point now, TranslationActivity activity = {}) {
    return copilot_tick(state_, now, activity, false);
  }

  // Declared before state_, so it is destroyed after it and the folder outlasts the fixture's hold
  // on the state that saves there.
  testing::TempDir folder_;
  std::shared_ptr<CopilotState> state_;
};

// Of the updates sent after the start only ids 1 and 4 are kept. The second id 1 is a repeat, id 2
// is blank, id 3 is partial and id 5 lacks a field. Id 4 arrives last but starts at 5 s, before
// the 10 s of id 1, so it has to come first.
TEST_F(LiveSession, the_transcript_listener_keeps_final_lines_in_start_order_once) {
  on_copilot_transcript_update(*state_, segment(1, "第一句", 10, 12));  // no session yet
  EXPECT_TRUE(session().transcript.empty());
  on_copilot_recording_started(*state_);
  // The id ends in the number of the recording, which is 1 for the first one of a fresh state.
  EXPECT_TRUE(session().data.session_id.ends_with("-1"));
  EXPECT_TRUE(session().data.started_at->ends_with("Z"));
  on_copilot_transcript_update(*state_, segment(1, "第一句", 10, 12));
  on_copilot_transcript_update(*state_, segment(1, "第一句", 10, 12));
  on_copilot_transcript_update(*state_, segment(2, "  ", 12, 13));
  on_copilot_transcript_update(*state_, segment(3, "暫時", 12, 13, true));
  on_copilot_transcript_update(*state_, segment(4, "較早", 5, 4));
  // An update without is_partial is dropped without an exception; the missing field is not read as
  // "final".
  auto broken = segment(5, "x", 1, 2);
  broken.erase("is_partial");
  on_copilot_transcript_update(*state_, broken);
  ASSERT_EQ(session().transcript.size(), 2u);
  EXPECT_EQ(session().transcript[0].text, "較早");
  // Id 4 came with an end (4) before its start (5); the end is raised to the start, so that no
  // kept line has a negative length.
  EXPECT_EQ(session().transcript[0].end, 5);
  EXPECT_EQ(session().transcript[1].sequence_id, 1u);
}

// Both conditions are needed, 100 new characters and 30 s since the last check. At 31 s there are
// only 99 characters, and that check restarts the interval. At 40 s the 100th character is there
// but only 9 s have passed; at 62 s it is 31 s, and the notes go out.
TEST_F(LiveSession, notes_become_due_at_one_hundred_characters_after_the_interval) {
  // Suggestions are off so that notes are the only task a tick can dispatch; 99 characters would
  // be enough for a suggestion.
  state_->settings.follow_up = false;
  on_copilot_recording_started(*state_);
  // Read after the recording began, so start + 31s is sure to lie more than 30 s after the
  // beginning.
  auto start = SteadyClock::now();
  on_copilot_transcript_update(*state_, segment(1, std::string(99, 'a'), 0, 5));
  EXPECT_TRUE(tick(start + 31s).empty());
  EXPECT_EQ(session().scheduler.notes_state, NotesState::Idle);
  on_copilot_transcript_update(*state_, segment(2, "b", 5, 6));
  EXPECT_TRUE(tick(start + 40s).empty());  // the interval counts from the last check
  auto dispatched = tick(start + 62s);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<NotesTask>(dispatched[0].task));
  // The fixture attaches no app, and the label then comes in Traditional Chinese; the next test
  // attaches one and gets its language.
  EXPECT_EQ(session().last_status->running, std::vector<std::string>{"更新記錄"});
}

TEST_F(LiveSession, its_status_is_worded_in_the_interface_language_of_its_app) {
  auto app = testing::make_test_app();
  state_->app = app;
  set_interface_language(*app, InterfaceLanguage::en);
  on_copilot_recording_started(*state_);
  on_copilot_transcript_update(*state_, segment(1, std::string(120, 'a'), 0, 5));
  // Set by hand so that the tick dispatches the notes at once, without the 30 s interval.
  session().scheduler.notes_state = NotesState::Due;
  ASSERT_EQ(tick(SteadyClock::now()).size(), 1u);
  EXPECT_EQ(session().last_status->running, std::vector<std::string>{"Updating the notes"});
}

// With 39 characters the check at 21 s queues nothing; one more makes 40, and the next check at 42
// s dispatches. The notes stay out of it, since 40 characters are below their 100.
TEST_F(LiveSession, suggestion_checks_wait_for_forty_new_characters) {
  on_copilot_recording_started(*state_);
  auto start = SteadyClock::now();
  on_copilot_transcript_update(*state_, segment(1, std::string(39, 'a'), 0, 5));
  tick(start + 21s);
  EXPECT_TRUE(session().scheduler.pending.empty());
  // Asks with contains, because operator[] would itself create the entry this line expects to be
  // absent.
  EXPECT_FALSE(session().cursors.contains(0));
  on_copilot_transcript_update(*state_, segment(2, "b", 5, 8));
  auto dispatched = tick(start + 42s);
  ASSERT_EQ(dispatched.size(), 1u);
  auto suggest = std::get<SuggestTask>(dispatched[0].task);
  EXPECT_EQ(suggest.from, 0);
  EXPECT_EQ(suggest.to, 8);
  // The cursor moves to the end of the range (8 s) on dispatch, before any answer, so the same
  // lines are not taken for a second suggestion while the first is still running.
  EXPECT_EQ(session().cursors[0], 8);
}

// A dispatch carries the number of the recording it was made for, here 1. A result that comes back
// after the next recording began must leave no trace: no notes, no running task, no requeue and no
// counted failure.
TEST_F(LiveSession, results_of_an_earlier_recording_never_reach_the_next_one) {
  on_copilot_recording_started(*state_);
  on_copilot_transcript_update(*state_, segment(1, std::string(120, 'a'), 0, 5));
  ASSERT_EQ(session().session_number, 1u);
  session().scheduler.notes_state = NotesState::Due;
  auto dispatched = tick(SteadyClock::now());
  ASSERT_EQ(dispatched.size(), 1u);

  on_copilot_recording_stopped(*state_);
  on_copilot_recording_started(*state_);  // the next recording, before the slow answer came
  // The old task has been asked to stop, but a request cannot undo an answer already on its way,
  // so the result below still arrives and has to be turned away by its session number.
  EXPECT_TRUE(dispatched[0].token->stop_requested());
  LiveNotes late;
  late.key_points.push_back({"舊的重點", 1.0});
  finish_copilot_task(*state_, dispatched[0], TaskOutcome{NotesOutcome{late, false, false}});
  EXPECT_TRUE(session().data.notes.empty());
  EXPECT_TRUE(session().scheduler.running.empty());
  EXPECT_EQ(session().scheduler.notes_state, NotesState::Idle);  // not requeued either
  EXPECT_EQ(session().failure_count, 0u);
}

// Three failures in a row start the cooldown, and a success in between sets the count back. Two, a
// success and two more make four failures but never three in a row; the fifth is the third since
// the success and starts it.
TEST_F(LiveSession, failures_start_a_cooldown_and_online_limits_pause) {
  on_copilot_recording_started(*state_);
  auto fail = [&](std::string text, LiveTask task = NotesTask{}) {
    // Id 7 belongs to no running task, which finish_copilot_task accepts. The session number has
    // to be the current one, or the failure would be dropped as one of an earlier recording.
    TaskDispatch dispatch{task, std::make_shared<std::stop_source>(), 7, session().session_number};
    finish_copilot_task(*state_, dispatch, std::unexpected(std::move(text)));
  };
  fail("boom");
  fail("boom");
  // A task that found nothing to say still counts as a success and clears the count; without it
  // the next failure would already be the third. The token may be null here.
  finish_copilot_task(*state_, {NotesTask{}, nullptr, 8, 1}, TaskOutcome{NothingOutcome{}});
  fail("boom");
  fail("boom");
  EXPECT_FALSE(session().cooldown_until);
  fail("third\nin   a row");
  EXPECT_TRUE(session().cooldown_until);
  // The count starts again from zero once the cooldown is set, so the next cooldown needs three
  // new failures.
  EXPECT_EQ(session().failure_count, 0u);
  // The line break and the run of spaces are folded into single spaces, so the error fits on the
  // one line of the status.
  EXPECT_EQ(session().last_error, "third in a row");
  auto status = copilot_status(InterfaceLanguage::zh_tw, session(), state_->settings_copy(), {}, SteadyClock::now());
  EXPECT_EQ(status.state, "cooldown");
  EXPECT_EQ(status.message, "third in a row（60 秒後重試）");

  // A waiting question, so that the pause further down has something to clear from the queue.
  enqueue_question(session().scheduler, "q1");
  fail("HTTP Status 429 from server");
  EXPECT_FALSE(session().online_paused);  // the summary provider never pauses
  {
    // Settings are changed under their lock, and the block releases it before the next failure
    // makes the session look at the provider.
    std::unique_lock hold(state_->settings_lock);
    state_->settings.provider = "openai";
  }
  fail("HTTP Status 429 from server");
  EXPECT_TRUE(session().online_paused);
  // Once paused, the assistant leaves no question waiting in the queue; q1 is gone.
  EXPECT_TRUE(session().scheduler.questions.empty());
}

// An online provider that limits the requests (its refusal as the chat client words it, in any
// interface language) pauses the assistant; its other refusals only count towards the cooldown.
TEST(LiveSessionPause, a_provider_limiting_requests_pauses_in_every_interface_language) {
  struct Case {
    const char* key;
    int status;
    bool paused;
  };
  // Only the 429 pauses. The 503 and the 401 are refusals by the same online provider and must
  // leave online_paused false, whatever language they are worded in.
  const Case cases[] = {{"llm.refusedBusy", 429, true}, {"llm.refused", 503, false}, {"llm.refusedKey", 401, false}};
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja, InterfaceLanguage::zh_cn, InterfaceLanguage::en})
    for (const auto& c : cases) {
      // A new state for each case: a pause would carry over to the next one, and three failures in
      // a row would start a cooldown.
      testing::TempDir folder;
      auto state = make_copilot_state({}, std::nullopt, folder.path());
      auto settings = state->settings_copy();
      settings.enabled = true;
      settings.provider = "openai";
      state->settings = settings;
      on_copilot_recording_started(*state);
      auto status = std::to_string(c.status);
      // The status is given twice, once for the translated sentence and once beside it, so the
      // number does not depend on how a language words the refusal.
      auto refusal = failure_text_with(FailureKind::server_error,
                                       lookup_message(language, c.key, {{"status", status}}), status);
      TaskDispatch dispatch{NotesTask{}, std::make_shared<std::stop_source>(), 7, state->session.session_number};
      finish_copilot_task(*state, dispatch, std::unexpected(refusal));
      EXPECT_EQ(state->session.online_paused, c.paused) << refusal;
    }
}

// A refusal the task worded in the language of its moment is said again in the language of the
// page after a switch, in the cooldown's line and once the cooldown is over.
TEST_F(LiveSession, its_last_refusal_follows_a_change_of_interface_language) {
  auto app = testing::make_test_app();
  state_->app = app;
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  on_copilot_recording_started(*state_);
  // Three failures in a row, the number that starts a cooldown.
  for (int i = 0; i < 3; ++i) {
    TaskDispatch dispatch{NotesTask{}, std::make_shared<std::stop_source>(), 7, session().session_number};
    finish_copilot_task(*state_, dispatch, std::unexpected(lookup_message(InterfaceLanguage::zh_tw, "llm.copilot.onlineProvider")));
  }
  ASSERT_TRUE(session().cooldown_until);
  auto now = SteadyClock::now();
  tick(now);
  EXPECT_EQ(session().last_status->message, lookup_message(InterfaceLanguage::zh_tw, "translate.retry",
                                                           {{"error", lookup_message(InterfaceLanguage::zh_tw, "llm.copilot.onlineProvider")}, {"n", "60"}}));

  set_interface_language(*app, InterfaceLanguage::zh_cn);
  tick(now + 1s);
  // The stored refusal was worded in Traditional Chinese, yet both it and the sentence around it
  // now read in Simplified Chinese. The number is still 60 a second later: it does not count down
  // with the clock.
  EXPECT_EQ(session().last_status->message, lookup_message(InterfaceLanguage::zh_cn, "translate.retry",
                                                           {{"error", lookup_message(InterfaceLanguage::zh_cn, "llm.copilot.onlineProvider")}, {"n", "60"}}));
  // One second past the end of the cooldown the state is "error" and the refusal stands alone,
  // without the words about trying again. The time passed in decides this, as cooldown_until is
  // still set.
  auto after = copilot_status(InterfaceLanguage::de, session(), state_->settings_copy(), {}, *session().cooldown_until + 1s);
  EXPECT_EQ(after.state, "error");
  EXPECT_EQ(after.message, lookup_message(InterfaceLanguage::de, "llm.copilot.onlineProvider"));

  // A question refused so reads in the page's language on its card too, live and once saved; a
  // reason of no catalogue text stays as it came.
  for (const auto* id : {"q1-1", "q1-2"}) {
    // The entries are put in by hand, because a failed question is marked on the entry that has
    // its id.
    QaEntry entry;
    entry.id = id;
    entry.status = "pending";
    session().data.qa.push_back(entry);
  }
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  finish_copilot_task(*state_, {QuestionTask{"q1-1"}, nullptr, 8, session().session_number},
                      std::unexpected(lookup_message(InterfaceLanguage::zh_tw, "llm.copilot.onlineProvider")));
  finish_copilot_task(*state_, {QuestionTask{"q1-2"}, nullptr, 9, session().session_number},
                      std::unexpected(std::string("timed out")));
  // Neither language is the one the refusal was worded in, so an error shown as it was stored
  // would fail here.
  for (auto language : {InterfaceLanguage::ko, InterfaceLanguage::en}) {
    auto card = build_copilot_snapshot(language, session()).data.qa;
    ASSERT_EQ(card.size(), 2u);
    EXPECT_EQ(card[0].error, lookup_message(language, "llm.copilot.onlineProvider"));
    EXPECT_EQ(card[1].error, "timed out");
    // Goes to JSON and back as a saved session does: the translation is made when the data is
    // shown, so a saved refusal can still be read in another language later.
    auto saved = read_value<CopilotData>(to_json_value(session().data));
    EXPECT_EQ(shown_copilot_data(language, saved).qa[0].error, lookup_message(language, "llm.copilot.onlineProvider"));
  }
}

// The same question goes through three ends: cancelled, failed, then answered. Cancelling puts it
// back in the queue and counts as no failure, a real failure marks its card, and a later answer
// replaces that mark.
TEST_F(LiveSession, a_cancelled_task_is_requeued_and_a_failed_question_is_marked) {
  on_copilot_recording_started(*state_);
  QaEntry entry;
  entry.id = "q1-2";
  entry.status = "pending";
  session().data.qa.push_back(entry);
  TaskDispatch cancelled{QuestionTask{"q1-2"}, std::make_shared<std::stop_source>(), 3, 1};
  // The stop request is what sets this dispatch apart from the failed one below, whose token was
  // never asked to stop.
  cancelled.token->request_stop();
  finish_copilot_task(*state_, cancelled, std::unexpected(std::string("cancelled")));
  EXPECT_EQ(session().scheduler.questions.front(), "q1-2");
  EXPECT_EQ(session().failure_count, 0u);
  TaskDispatch failed{QuestionTask{"q1-2"}, std::make_shared<std::stop_source>(), 4, 1};
  finish_copilot_task(*state_, failed, std::unexpected(std::string("timed out")));
  EXPECT_EQ(session().data.qa[0].status, "error");
  EXPECT_EQ(session().data.qa[0].error, "timed out");
  TaskDispatch answered{QuestionTask{"q1-2"}, nullptr, 5, 1};
  finish_copilot_task(*state_, answered, TaskOutcome{AnswerOutcome{"q1-2", "一百元 [00:05]", {}}});
  EXPECT_EQ(session().data.qa[0].status, "done");
  // The answer also removes the earlier error, so a card never shows "timed out" next to a
  // finished answer.
  EXPECT_FALSE(session().data.qa[0].error);
}

// A stop does not end the session at once: for six seconds late lines still count. At 5 s the
// session is still recording and takes a second line; at 6 s exactly it ends and sends out the
// final notes.
TEST_F(LiveSession, the_session_ends_six_seconds_after_the_stop_and_is_saved_to_its_file) {
  on_copilot_recording_started(*state_);
  on_copilot_transcript_update(*state_, segment(1, "報價 100 元", 0, 5));
  auto stop = SteadyClock::now();
  on_copilot_recording_stopped(*state_);
  // Replaces the time the stop handler took with the test's own, so that 5 s and 6 s are exact and
  // do not depend on how fast the machine runs.
  session().stopped_at = stop;
  tick(stop + 5s);
  EXPECT_TRUE(session().recording);
  on_copilot_transcript_update(*state_, segment(2, "still counts", 5, 6));
  EXPECT_EQ(session().transcript.size(), 2u);
  auto dispatched = tick(stop + 6s);
  EXPECT_FALSE(session().recording);
  // The transcript has only 20 characters (8 and 12), far below the 100 that live notes need: the
  // final notes are dispatched regardless, so that a short recording gets notes too.
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(std::get<NotesTask>(dispatched[0].task).final);

  LiveNotes notes;
  notes.key_points.push_back({"報價 100 元", 5.0});
  finish_copilot_task(*state_, dispatched[0], TaskOutcome{NotesOutcome{notes, false, true}});
  tick(stop + 8s);
  // The file is named by the session id, in the copilot folder of the state's data folder.
  auto file = folder_ / "copilot" / (session().data.session_id + ".json");
  auto saved = read_copilot_json(file);
  ASSERT_TRUE(saved) << file;
  EXPECT_EQ(saved->notes.key_points[0].text, "報價 100 元");
}

// 7 s is past the six seconds of the first stop. The new start has to cancel that pending end, or
// this tick would end the recording that has just begun.
TEST_F(LiveSession, a_restart_within_six_seconds_keeps_the_new_session_running) {
  on_copilot_recording_started(*state_);
  auto stop = SteadyClock::now();
  on_copilot_recording_stopped(*state_);
  on_copilot_recording_started(*state_);
  tick(stop + 7s);
  EXPECT_TRUE(session().recording);
}

// While live translation is running and busy, one of two running tasks has to give way: the
// suggestion is asked to stop and the notes go on.
TEST_F(LiveSession, live_translation_takes_back_a_slot_from_the_newest_suggestion) {
  on_copilot_recording_started(*state_);
  auto& scheduler = session().scheduler;
  auto notes_token = std::make_shared<std::stop_source>();
  auto suggest_token = std::make_shared<std::stop_source>();
  // The scheduler's running list and the session's tokens are joined by the task id, so both are
  // filled with the same ids 1 and 2; otherwise no token would be found for the task to cancel.
  scheduler.running = {{1, NotesTask{}}, {2, SuggestTask{0, 0, 10, 1}}};
  session().task_tokens = {{1, notes_token}, {2, suggest_token}};
  tick(SteadyClock::now(), {true, true});
  EXPECT_TRUE(suggest_token->stop_requested());
  EXPECT_FALSE(notes_token->stop_requested());
  scheduler.running = {{1, NotesTask{true}}};
  tick(SteadyClock::now(), {true, true});
  EXPECT_FALSE(notes_token->stop_requested());  // a final notes update is never cancelled
}

// Level 1 holds suggestions back and doubles the notes interval from 30 s to 60 s; level 2 holds
// back both. The session stays open to the end, so the final tick shows that the level alone was
// in the way.
TEST_F(LiveSession, under_load_suggestions_stop_first_then_live_notes) {
  auto app = testing::make_test_app();
  state_->app = app;
  // A reference to the guard's own level, so an assignment below changes what the next tick sees,
  // with no need to put the machine under load.
  auto& level = machine_profile::load_guard(*app).load_level;
  // The load level counts only while the app is recording, which starting the assistant's session
  // alone does not bring about.
  testing::RunningRecording recording(*app);
  on_copilot_recording_started(*state_);
  level = 1;
  auto start = SteadyClock::now();
  on_copilot_transcript_update(*state_, segment(1, std::string(120, 'a'), 0, 5));
  // At 31 s the 120 characters would be enough for notes and for a suggestion at normal load, so
  // an empty result is due to the level.
  EXPECT_TRUE(tick(start + 31s).empty()) << "level 1: no suggestion, notes wait twice their interval";
  // 62 s is past the doubled interval of 60 s. The tick at 31 s came too early to count as a
  // check, so it did not restart the interval.
  auto dispatched = tick(start + 62s);
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<NotesTask>(dispatched[0].task));
  EXPECT_EQ(session().last_status->state, "guarded") << "the status names the load level";

  level = 2;
  // The dispatched notes were never finished; clearing them by hand leaves the load level as the
  // only reason for the next tick to dispatch nothing.
  session().scheduler.running.clear();
  session().scheduler.notes_state = NotesState::Idle;
  on_copilot_transcript_update(*state_, segment(2, std::string(120, 'b'), 5, 10));
  EXPECT_TRUE(tick(start + 300s).empty()) << "level 2: neither notes nor suggestions";
  EXPECT_EQ(session().last_status->state, "guarded");

  recording.end();  // outside a recording the level does not count
  EXPECT_FALSE(tick(start + 400s).empty());
}

// Builds the session by hand, without a state, and adds one thing at a time, so each check shows
// which condition wins over those already there.
TEST(LiveStatus, labels_waiting_work_and_lag) {
  CopilotSession session;
  CopilotSettings on;
  on.enabled = true;
  auto now = SteadyClock::now();
  EXPECT_EQ(copilot_status(InterfaceLanguage::zh_tw, session, CopilotSettings{}, {}, now).state, "off");
  auto idle = copilot_status(InterfaceLanguage::zh_tw, session, on, {}, now);
  EXPECT_EQ(idle.state, "idle");
  EXPECT_EQ(idle.pending, 0u);
  session.scheduler.questions.push_back("q");
  // A question waits while translation is busy: "waiting". Without the translation, the same
  // question behind a running task is "lagging".
  EXPECT_EQ(copilot_status(InterfaceLanguage::zh_tw, session, on, {.running = true, .busy = true}, now).state, "waiting");
  EXPECT_EQ(copilot_status(InterfaceLanguage::zh_tw, session, on, {}, now).pending, 1u);
  session.scheduler.running.push_back({1, NotesTask{}});
  EXPECT_EQ(copilot_status(InterfaceLanguage::zh_tw, session, on, {}, now).state, "lagging");
  session.scheduler.questions.clear();
  // Two suggestions waiting behind the running notes are ordinary work, not lag. The count is 2
  // and not 3, since a running task is not pending.
  session.scheduler.pending[0] = {0, 1, 1, 1};
  session.scheduler.pending[1] = {0, 1, 2, 1};
  auto working = copilot_status(InterfaceLanguage::zh_tw, session, on, {}, now);
  EXPECT_EQ(working.state, "working");
  EXPECT_EQ(working.pending, 2u);
}

// Walks through the states in one session without resetting it, so the cooldown at the end also
// has to win over the question still waiting behind a running task.
TEST(LiveStatus, its_messages_and_task_names_follow_the_interface_language) {
  constexpr auto en = InterfaceLanguage::en;
  CopilotSession session;
  CopilotSettings on;
  on.enabled = true;
  auto now = SteadyClock::now();
  EXPECT_EQ(copilot_status(en, session, CopilotSettings{}, {}, now).message,
            "AI features are off (My notes still work)");
  session.scheduler.questions.push_back("q");
  EXPECT_EQ(copilot_status(en, session, on, {.running = true, .busy = true}, now).message, "Live translation goes first; this follows shortly");
  session.scheduler.running.push_back({1, NotesTask{}});
  auto lagging = copilot_status(en, session, on, {}, now);
  EXPECT_EQ(lagging.message, "The local model is busy; suggestions will be merged later");
  EXPECT_EQ(lagging.running, std::vector<std::string>{"Updating the notes"});
  session.last_error = "timeout";
  session.cooldown_until = now + 60s;
  EXPECT_EQ(copilot_status(en, session, on, {}, now).message, "timeout (trying again in 60 s)");
}

TEST(LiveQuestions, context_keeps_the_recent_transcript_and_related_earlier_lines) {
  std::vector<TranscriptLine> lines;
  for (int i = 0; i < 20; ++i)
    lines.push_back({(i == 2 ? "報價是一百元 " : "閒聊 ") + std::string(995, 'x'), std::nullopt,
                     static_cast<std::uint64_t>(i), i * 60.0, i * 60.0 + 30});
  auto text = build_copilot_qa_context({.question = "報價多少？", .lines = lines, .now = lines.back().end});
  // The last line starts at 19 × 60 = 1140 s and ends 30 s later, at 1170 s, which reads 19:30.
  EXPECT_TRUE(text.starts_with("現在的錄音時間：19:30\n\n"));
  EXPECT_NE(text.find("# 較早的逐字稿中和問題相關的句子\n[02:00] 報價是一百元"), std::string::npos);
  EXPECT_NE(text.find("# 最近的逐字稿（12:00 起）"), std::string::npos);
  EXPECT_TRUE(text.ends_with("# 問題\n報價多少？"));
  // At 600 s the recording has reached 10:00, so [00:05] stays and [12:40] goes, along with one of
  // the spaces around it. A text that is only such a reference becomes empty.
  EXPECT_EQ(drop_future_time_refs("價格一百元 [00:05]，之後 [12:40] 再談", 600), "價格一百元 [00:05]，之後 再談");
  EXPECT_EQ(drop_future_time_refs("[12:40]", 600), "");
}

// SmolLM2 answered a question during a recording with a line and then its whole context, the
// transcript and the question under their headings (or under a heading of its own words, the
// transcript's lines copied): the answer is the line alone, and a reply that is the context only
// leaves nothing, which is the empty answer.
TEST(LiveQuestions, an_answer_ends_where_the_model_writes_its_prompt_back) {
  // The starts at 55 s and 62 s give the marks [00:55] and [01:02] that the replies below quote.
  std::vector<TranscriptLine> lines = {{"We need to decide who prepares the contract.", std::nullopt, 1, 55, 62},
                                       {"私はマリアを紹介したいです。", std::nullopt, 2, 62, 67}};
  const std::string notes = "## Key points\n- [00:55] contract owner";
  auto prompt = build_copilot_qa_context({.question = "契約書は誰が準備しますか？", .notes_text = notes, .lines = lines, .now = 67});
  // Pairs of a reply and what must be left of it. A heading of the prompt is recognised even with
  // another number of # signs or extra spaces. Under a heading the prompt does not have, both
  // transcript lines copied in order are cut, even with the second broken off after 私は, while a
  // single quoted line stays as a source.
  const std::pair<std::string, std::string> cases[] = {
      {"[01:02] マリアです。\n\n" + prompt, "[01:02] マリアです。"},
      {"マリアです。\n\n## 問題\n契約書は誰が準備しますか？", "マリアです。"},
      {"マリアです。\n#  逐字稿（到目前為止）\n[00:55] We need", "マリアです。"},
      // The heading written in another language, the transcript lines copied under it.
      {"はい。マリアです。\n\n# 通貨メモ\n[00:55] We need to decide who prepares the contract.\n[01:02] 私は", "はい。マリアです。"},
      {prompt, ""},
      {"# 現場記錄\n- [00:55] contract owner", ""},
      // Headings of its own or of the live notes, or a line that only mentions a heading, stay.
      {"## Key points\n- [00:55] マリア", "## Key points\n- [00:55] マリア"},
      {"# 答え\n[00:55] We need to decide who prepares the contract.", "# 答え\n[00:55] We need to decide who prepares the contract."},
      {"マリアです。\n# 根拠\n[00:55] 契約の話", "マリアです。\n# 根拠\n[00:55] 契約の話"},
      {"# 答え\nマリアです。\n問題はありません。\n#", "# 答え\nマリアです。\n問題はありません。\n#"},
      // A transcript line quoted word for word as the answer's source, under a heading of its own.
      {"マリアです。\n\n### 根拠\n[01:02] 私はマリアを紹介したいです。",
       "マリアです。\n\n### 根拠\n[01:02] 私はマリアを紹介したいです。"},
      {"Maria prepares it.\n\n# Source\n[00:55] We need to decide who prepares the contract.\nShe offered.",
       "Maria prepares it.\n\n# Source\n[00:55] We need to decide who prepares the contract.\nShe offered."},
  };
  // The echo is cut first and the time references are checked after. At 67 s (01:07) no mark in
  // these replies lies in the future, so any difference comes from the cutting of the echo.
  for (const auto& [reply, answer] : cases)
    EXPECT_EQ(drop_future_time_refs(answer_before_prompt_echo(reply, prompt), 67), answer) << reply;
}

// A reply that is nothing but the question or its context written back is no answer, said as either
// (never as the context alone where the question came back), and the user reads what to do (ask
// again, else a larger model where the assistant's model is chosen) in the interface language,
// where it read that the model gave an empty answer; an empty reply is told as empty, with the
// same next step.
TEST(LiveQuestions, a_reply_that_only_writes_the_prompt_back_says_to_ask_again_or_choose_a_larger_model) {
  std::vector<TranscriptLine> lines = {{"We need to decide who prepares the contract.", std::nullopt, 1, 55, 62}};
  auto prompt = build_copilot_qa_context({.question = "Who prepares the contract?", .lines = lines, .now = 67});
  // One reply of the model and what the user reads: the value is the answer, the error is the
  // advice in that language. summary_model decides which settings page the advice names, the
  // summary's or the assistant's own.
  struct Case {
    InterfaceLanguage language;
    std::string reply;
    bool summary_model;
    std::expected<std::string, std::string> shown;
  };
  // A reply of spaces and a line break is told as empty, not as an echo. The question alone is an
  // echo despite the space and line break around it, but the question followed by "Maria does." is
  // an answer and stays whole.
  const Case cases[] = {
      {InterfaceLanguage::en, prompt, true,
       std::unexpected("The model wrote back the question or the meeting context it was given instead of answering. "
                       "Ask again; if that happens again, choose a larger model in Settings → Summary.")},
      {InterfaceLanguage::es, "# 逐字稿（到目前為止）\n[00:55] We need to decide who prepares the contract.", false,
       std::unexpected("El modelo devolvió la pregunta o el contexto de la reunión que recibió en lugar de responder. "
                       "Pregunta de nuevo; si vuelve a pasar, elige un modelo más grande en Configuración → Asistente Pip.")},
      {InterfaceLanguage::hi, prompt, true,
       std::unexpected("मॉडल ने जवाब देने के बजाय उसे मिला सवाल या मीटिंग का संदर्भ ही लौटा दिया। फिर से पूछें; अगर फिर ऐसा हो, "
                       "तो सेटिंग्स → सारांश में बड़ा मॉडल चुनें।")},
      // An empty reply says what helps as well.
      {InterfaceLanguage::de, "  \n", true,
       std::unexpected("Das Modell hat eine leere Antwort gegeben. Fragen Sie erneut; geschieht das wieder, wählen Sie "
                       "unter Einstellungen → Zusammenfassung ein größeres Modell.")},
      {InterfaceLanguage::en, "", false,
       std::unexpected("The model gave an empty answer. Ask again; if that happens again, choose a larger model in "
                       "Settings → Pip Assistant.")},
      {InterfaceLanguage::de, "Maria.\n\n" + prompt, true, std::string("Maria.")},
      // The question alone written back, as SmolLM2 360M does with a question in German.
      {InterfaceLanguage::de, " Who prepares the contract?\n", true,
       std::unexpected("Das Modell hat statt einer Antwort die erhaltene Frage oder den Besprechungskontext "
                       "zurückgegeben. Fragen Sie erneut; geschieht das wieder, wählen Sie unter Einstellungen → "
                       "Zusammenfassung ein größeres Modell.")},
      {InterfaceLanguage::en, "Who prepares the contract? Maria does.", true, std::string("Who prepares the contract? Maria does.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Comparing the two std::expected values checks the kind as well as the text: advice returned
    // as if it were an answer would fail.
    EXPECT_EQ(live_question_answer(c.language, {.reply = c.reply, .prompt = prompt, .question = "Who prepares the contract?",
                                                .now = 67, .summary_model = c.summary_model}),
              c.shown);
  }
}

TEST(LiveQuestions, an_earlier_line_is_found_by_a_question_written_with_or_without_its_accents) {
  struct Case {
    std::string said;
    std::string question;
  };
  // Each question has to find its line despite a different spelling: buro finds Büro, Grösse finds
  // Größe, ελλας finds Ελλάς without accent or capital, and 검토는 finds 검토 although a particle is
  // attached.
  for (const auto& [said, question] : std::vector<Case>{
           {"Das neue Büro ist fertig", "Wann ist das Büro fertig?"},
           {"Das neue Büro ist fertig", "buro"},
           {"Die Größe der Halle", "Welche Grösse hat die Halle?"},
           {"Le café de René est fermé", "Où est le cafe de Rene ?"},
           {"Ελλάς", "ελλας"},
           {"다음 주에 예산 검토", "예산 검토는 언제?"},
       }) {
    // The matching line is again number 2 of twenty long ones, too old for the recent part, so it
    // appears under the heading of related lines only if the search found it.
    std::vector<TranscriptLine> lines;
    for (int i = 0; i < 20; ++i)
      lines.push_back({(i == 2 ? said + " " : "small talk ") + std::string(995, 'x'), std::nullopt,
                       static_cast<std::uint64_t>(i), i * 60.0, i * 60.0 + 30});
    auto text = build_copilot_qa_context({.question = question, .lines = lines, .now = lines.back().end});
    EXPECT_NE(text.find("# 較早的逐字稿中和問題相關的句子\n[02:00] " + said), std::string::npos) << question;
  }
  // A vowel sign or a voicing mark makes another word: काम (work) is not कम (less), ガス (gas)
  // not カス (dregs): a line that says the one is not taken for the other.
  for (const auto& [said, question] : std::vector<Case>{{"काम", "कम"}, {"ガス", "カス"}}) {
    std::vector<TranscriptLine> lines;
    for (int i = 0; i < 20; ++i)
      lines.push_back({(i == 2 ? said + " " : "small talk ") + std::string(995, 'x'), std::nullopt,
                       static_cast<std::uint64_t>(i), i * 60.0, i * 60.0 + 30});
    auto text = build_copilot_qa_context({.question = question, .lines = lines, .now = lines.back().end});
    // With no related line the whole heading is left out, so its absence shows that nothing
    // matched.
    EXPECT_EQ(text.find("# 較早的逐字稿中和問題相關的句子"), std::string::npos) << question;
  }
}

// Text the notes already cover is not repeated: 754.2 s reads 12:34, its fraction dropped, and the
// transcript goes on after it with the line at 760 s, 12:40. The user's own notes get a section of
// their own.
TEST(LiveQuestions, summary_input_starts_from_the_notes) {
  LiveNotes notes;
  notes.key_points.push_back({"報價 100 元", 5.0});
  notes.covered_until = 754.2;
  auto text = build_summary_input_from_notes(notes, {{"問交期", 3.0}}, {{"後來的話", std::nullopt, 1, 760, 770}});
  EXPECT_TRUE(text.starts_with("（以下是會議進行中逐步整理的現場記錄，已涵蓋到錄音 [12:34]"));
  EXPECT_NE(text.find("# 使用者自己寫的筆記（重點不可遺漏）\n[00:03] 問交期\n"), std::string::npos);
  EXPECT_NE(text.find("# [12:34] 之後的逐字稿（尚未整理進現場記錄）\n[12:40] 後來的話\n"), std::string::npos);
  // Thirty lines of 100 characters make over 3000, so the user's notes are cut; the result is 2001
  // characters long.
  std::vector<MyNoteLine> long_lines(30, MyNoteLine{std::string(100, 'n'), std::nullopt});
  EXPECT_EQ(char_count(format_my_note_lines(long_lines)), 2001u);
}

// A page acts on an event the moment it arrives: what the assistant keeps of the same event must be
// there by then, however late the thread that sends it runs on a busy machine.
class LiveAssistantEvents : public database::testing::AppWithDataFolder {};

// Both events are sent through the app, not by calling the handlers, so the test covers the
// connection init_copilot makes and the order of delivery.
TEST_F(LiveAssistantEvents, a_page_acting_on_an_event_finds_the_assistant_already_up_to_date) {
  auto& app = *app_;
  register_copilot_commands(app.commands());
  init_copilot(app);
  auto settings = copilot_state(app)->settings_copy();
  settings.enabled = true;
  ASSERT_TRUE(set_copilot_settings(app, settings));

  std::vector<std::string> seen;
  // Plays the page: it calls a command from within the delivery of the event. The assistant must
  // have taken in that same event by then, or the state would not yet say it is recording.
  auto sink = app.events().add_window_sink([&](const std::string&, const std::string& event, const Json&) {
    if (event == "recording-started") {
      auto state = call("copilot_get_state");
      // A failed command leaves its error text in the list, so the comparison at the end shows the
      // reason.
      seen.push_back(state ? fmt::format("started {}", state->at("recording").dump()) : state.error());
    } else if (event == "transcript-update") {
      auto asked = call("copilot_ask", Json{{"question", "What did they agree?"}});
      seen.push_back(asked ? fmt::format("asked {}", asked->at("status").get<std::string>()) : asked.error());
    }
    return std::size_t{1};
  });
  app.events().emit<"recording-started">(audio::RecordingStarted{"started", {"mic", "system"}, 3});
  app.events().emit<"transcript-update">(TranscriptUpdate{.text = "We agree to ship on Friday.", .source = "Audio",
                                                          .sequence_id = 1, .audio_start_time = 1, .audio_end_time = 3});
  // The sink refers to seen, a local of this test, so it is removed before the exit steps and
  // before seen goes away.
  app.events().remove_window_sink(sink);
  app.run_exit_steps();
  // "pending" means the question was accepted and waits its turn; no answer is expected here.
  EXPECT_EQ(seen, (std::vector<std::string>{"started true", "asked pending"}));
}

}  // namespace
}  // namespace tovrinax::copilot
