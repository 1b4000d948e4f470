#include "testing/headless_app.hpp"
#include "testing/library_app.hpp"
#include "usage/commands.hpp"
#include "usage/usage_state.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace tovrinax::usage {
namespace {

using namespace std::chrono_literals;

UsageEntry entry(Clock::time_point at, std::string task, std::uint64_t busy_ms, bool thinking = false) {
  return UsageEntry{at, std::move(task), busy_ms, 1, 2, thinking};
}

TEST(UsageWindow, ClipsBusyTimeToTheWindowAndOrdersByBusyTime) {
  auto now = Clock::now();
  std::vector<UsageEntry> entries = {
      entry(now - 400s, "translation", 1000),           // ended before the window: left out
      entry(now - 290s, "liveNotes", 20'000),           // began 10 s before the window
      entry(now - 300s, "summary", 5000),               // ended exactly at the window start: 0 ms
      entry(now - 10s, "liveSuggest", 10'000, true),
      entry(now - 5s, "liveSuggest", 0),
  };
  auto rows = summarize_usage_window(entries, now, 300s);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].task, "liveNotes");
  EXPECT_EQ(rows[0].busy_ms, 10'000u);
  EXPECT_EQ(rows[1].task, "liveSuggest");
  EXPECT_EQ(rows[1].requests, 2u);
  EXPECT_TRUE(rows[1].thinking);
  EXPECT_DOUBLE_EQ(rows[1].share, 10'000.0 / 300'000.0);
  EXPECT_EQ(rows[2].task, "summary");
  EXPECT_EQ(rows[2].requests, 1u);
  EXPECT_EQ(rows[2].busy_ms, 0u);

  // Equal busy time orders by name; a zero window counts as one millisecond; shares stop at 1.
  auto tied = summarize_usage_window({entry(now, "liveSuggest", 5), entry(now, "liveNotes", 5)}, now, 0s);
  EXPECT_EQ(tied[0].task, "liveNotes");
  EXPECT_EQ(tied[0].busy_ms, 0u);
  auto busy = summarize_usage_window({entry(now, "x", 60'000), entry(now, "x", 60'000)}, now, 60s);
  EXPECT_DOUBLE_EQ(busy[0].share, 1.0);
}

TEST(UsageAdvice, CodesInOrderAgainstTheMeetingLength) {
  auto row = [](std::string task, std::uint64_t busy, bool thinking = false) {
    return UsageTaskRow{std::move(task), 1, busy, 0, 0, 0, thinking};
  };
  EXPECT_TRUE(usage_advice({row("liveSuggest", 180'000)}, 10).empty());
  EXPECT_EQ(usage_advice({row("liveSuggest", 180'001)}, 10), std::vector<std::string>{"suggestHeavy"});
  EXPECT_EQ(usage_advice({row("liveSuggest", 1, true)}, 10), std::vector<std::string>{"suggestThinking"});
  EXPECT_EQ(usage_advice({row("translation", 1), row("liveNotes", 1), row("liveSuggest", 1, true)}, 0),
            (std::vector<std::string>{"suggestHeavy", "suggestThinking", "notesHeavy", "translationHeavy"}));
}

TEST(UsageRing, TrimsByCountAndAgeButKeepsTheSession) {
  auto t0 = Clock::now();
  UsageBook book;
  book.add(t0, "a", {});
  book.add(t0 + 1ns, "b", {});
  book.add(t0 + 1800s, "c", {});  // "a" is exactly 1800 s old: kept
  EXPECT_EQ(book.entries().size(), 3u);
  book.add(t0 + 1800s + 1ns, "d", {});  // now "a" is a nanosecond older
  EXPECT_EQ(book.entries().front().task, "b");

  UsageBook with_session;
  with_session.add(t0, "before", {});
  with_session.begin_session(t0 + 1s);
  with_session.add(t0 + 2s, "during", {.busy = 1500ms});
  with_session.add(t0 + 5000s, "late", {});
  auto kept = with_session.entries();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].task, "during");
  EXPECT_EQ(kept[0].busy_ms, 1500u);

  UsageBook full;
  for (std::size_t i = 0; i <= USAGE_RING_LIMIT; ++i) full.add(t0, i == 0 ? "first" : "x", {});
  EXPECT_EQ(full.entries().size(), USAGE_RING_LIMIT);
  EXPECT_EQ(full.entries().front().task, "x");
}

TEST(UsageRing, PeakMemoryBelongsToTheSession) {
  UsageBook book;
  book.note_peak_vram(900);
  book.begin_session();
  for (std::uint64_t mb : {900u, 2400u, 1800u}) book.note_peak_vram(mb);
  auto taken = book.take_session();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->peak_vram_mb, 2400u);
  EXPECT_FALSE(book.take_session());  // the session ended with the first take
  book.begin_session();
  EXPECT_FALSE(book.take_session()->peak_vram_mb);
}

// The commands on a fresh library with meeting "m1" (its transcript ends at 10 minutes).
class UsageCommands : public database::testing::AppWithDataFolder {
 protected:
  UsageCommands() { register_usage_commands(app_->commands()); }
  UsageBook& book() { return *usage_book(*app_); }
  void open_library() {
    ASSERT_TRUE(call("initialize_fresh_database"));
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute_script(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Weekly', 'c', 'u');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
        "VALUES ('t1', 'm1', 'x', '0', 0, 600);"
        "INSERT INTO meeting_usage (meeting_id, task, device, requests, busy_ms, thinking, peak_vram_mb, created_at) "
        "VALUES ('m1', 'summary', 'llm', 1, 60000, 0, NULL, 'a'), ('m1', 'liveNotes', 'live', 9, 1, 0, 700, 'a')");
  }
};

TEST_F(UsageCommands, SavingBeforeTheLibraryIsOpenKeepsTheSession) {
  book().begin_session();
  record_llm_usage(
      &book(), {.task = "liveSuggest", .busy = 20ms, .prompt_tokens = 3, .completion_tokens = 4, .thinking = true});
  EXPECT_EQ(call("usage_save_session", {{"meetingId", "m1"}}).error(), "資料庫尚未就緒");
  EXPECT_EQ(call("usage_meeting", {{"meetingId", "m1"}}).error(), "資料庫尚未就緒");
  open_library();
  ASSERT_TRUE(call("usage_save_session", {{"meetingId", "m1"}}));
  auto report = call("usage_meeting", {{"meetingId", "m1"}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["title"], "Weekly");
  EXPECT_DOUBLE_EQ((*report)["minutes"].get<double>(), 10.0);
  // The earlier "live" row is replaced, the "llm" row stays.
  ASSERT_EQ((*report)["rows"].size(), 2u);
  EXPECT_EQ((*report)["rows"][0]["task"], "summary");
  EXPECT_DOUBLE_EQ((*report)["rows"][0]["share"].get<double>(), 0.1);
  EXPECT_EQ((*report)["rows"][1]["task"], "liveSuggest");
  EXPECT_EQ((*report)["rows"][1]["thinking"], true);
  EXPECT_TRUE((*report)["peakVramMb"].is_null());
  EXPECT_EQ((*report)["advice"], Json::array({"suggestThinking"}));
  // A second save finds no session and changes nothing.
  EXPECT_EQ(call("usage_save_session", {{"meetingId", "m1"}}).value(), nullptr);
  EXPECT_EQ((*call("usage_recent", {{"limit", 0}})).size(), 1u);
  EXPECT_FALSE(call("usage_recent", {{"limit", -1}}));
  auto unknown = call("usage_meeting", {{"meetingId", "nope"}});
  EXPECT_EQ((*unknown)["rows"], Json::array());
  EXPECT_EQ((*unknown)["title"], "");
}

// The steps after a summary ask the model through rooms that know nothing of the meeting: each
// step's calls on its thread become the meeting's row of that step, also when the step throws,
// and only there (a call of a nested step counts once, in the nested one).
TEST_F(UsageCommands, EveryModelCallOfABookedStepBecomesTheMeetingsRowOfThatStep) {
  open_library();
  auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
  auto ask = [&](std::chrono::milliseconds busy) {
    record_llm_usage(&book(), {.task = "summary", .busy = busy, .prompt_tokens = 10, .completion_tokens = 5});
  };
  book_model_calls(*pool, "m1", "title", [&] { ask(2000ms); });
  book_model_calls(*pool, "m1", "tags", [&] {
    ask(1000ms);
    book_model_calls(*pool, "m1", "title", [&] { ask(500ms); });
    ask(1000ms);
  });
  EXPECT_THROW(book_model_calls(*pool, "m1", "summaryTranslation", [&] {
                 ask(300ms);
                 throw std::runtime_error("the step failed");
               }),
               std::runtime_error);
  book_model_calls(*pool, "m1", "notesEnrichment", [] {});
  // A room that has no App at hand books no ring entry, but its call still counts for the step.
  book_model_calls(*pool, "m1", "glossary", [] { record_llm_usage(nullptr, {.task = "glossary", .busy = 700ms}); });
  ask(100ms);  // outside every step: the ring only

  auto report = call("usage_meeting", {{"meetingId", "m1"}});
  ASSERT_TRUE(report) << report.error();
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> rows;  // task -> requests, busy ms
  for (const auto& row : (*report)["rows"]) rows[row["task"]] = {row["requests"], row["busyMs"]};
  EXPECT_EQ(rows, (std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>{
                      {"glossary", {1, 700}},
                      {"liveNotes", {9, 1}},
                      {"summary", {1, 60000}},
                      {"summaryTranslation", {1, 300}},
                      {"tags", {2, 2000}},
                      {"title", {2, 2500}},
                  }));
  // Every call enters the ring too, under the step it was made for.
  std::vector<std::string> ring;
  for (const auto& entry : book().entries()) ring.push_back(entry.task);
  EXPECT_EQ(ring, (std::vector<std::string>{"title", "tags", "title", "tags", "summaryTranslation", "summary"}));
}

}  // namespace
}  // namespace tovrinax::usage
