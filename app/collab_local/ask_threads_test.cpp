/*
 * Runs the ask thread functions against a test database, with a scripted answerer in place of the
 * model. Each test sets what the answerer returns, asks through the fixture, and compares the
 * recorded calls and the stored rows with what it expects. Changed answerer settings hold for the
 * later calls of the same test, and the recorded vectors keep growing, so asked[1] is the second
 * call that reached the answerer.
 */
#include "collab_local/ask_threads.hpp"

#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::collab_local {
namespace {

using meeting_search::Citation;
using meeting_search::SearchAnswer;
using meeting_search::SearchFilters;

// Builds a passage whose values can be recognised in the stored JSON: index 1 gives chunkId 10.
// The excerpt is filled in although the expected JSON has no such key, so a test notices if it
// starts to be written out.
Citation source(std::size_t index, std::string meeting) {
  Citation citation;
  citation.index = index;
  citation.chunk_id = static_cast<std::int64_t>(index * 10);
  citation.meeting_id = std::move(meeting);
  citation.meeting_title = "Title";
  citation.kind = "transcript";
  citation.start_time = 12.5;
  citation.snippet = "snippet";
  citation.excerpt = "what the model read";
  return citation;
}

// The answerer of the meeting search, as these threads see it: records what it was asked and
// answers with the text it is given.
struct Answerer {
  // This and the next two vectors gain one entry per call, in call order, including calls that
  // then fail.
  std::vector<std::string> asked;
  std::vector<std::string> own_words;
  std::vector<SearchFilters> filters;
  // Without a text the call still succeeds and carries only an error in the answer; failure below
  // makes the call itself fail.
  std::optional<std::string> text = "The answer [1].";
  std::optional<std::string> failure;
  bool cites = true;  // whether the reply numbers its first passage
  AnswerQuestion function() {
    // Captures this and reads the settings when called, so a function made earlier follows later
    // changes, and the Answerer must outlive it.
    return [this](std::string_view question, const SearchFilters& given, std::string_view own) -> std::expected<SearchAnswer, std::string> {
      asked.emplace_back(question);
      own_words.emplace_back(own);
      filters.push_back(given);
      if (failure) return std::unexpected(*failure);
      SearchAnswer answer;
      answer.text = text;
      if (!text) answer.error = "model failed";
      // Three passages from two meetings, with A twice, so that removing duplicate meetings and
      // keeping all passages give different counts.
      answer.sources = {source(1, "A"), source(2, "B"), source(3, "A")};
      if (cites) answer.citations = {answer.sources[0]};
      return answer;
    };
  }
};

// GoogleTest builds a new fixture object for each test, so no thread or recorded call carries over
// from one to the next.
class AskThreads : public ::testing::Test {
 protected:
  // Without a thread each call starts a new conversation; a follow-up has to pass the thread_id of
  // an earlier result.
  std::expected<CollabAskResult, std::string> ask(std::string question, std::optional<std::string> thread = {},
                                                  std::optional<std::string> meeting = {}, SearchFilters filters = {}) {
    return collab_ask(InterfaceLanguage::zh_tw, library_.pool, {std::move(question), std::move(thread), std::move(meeting), std::move(filters)},
                      answerer_.function());
  }
  tovrinax::testing::MigratedLibrary library_;
  Answerer answerer_;
};

// The model may answer for minutes: meanwhile the user deletes the conversation, or the meeting it
// asks about goes for good and takes its conversations along.
TEST_F(AskThreads, a_thread_deleted_while_its_answer_is_written_still_gives_the_answer_and_stores_nothing) {
  auto first = ask("Who orders the laptops?", {}, "m1");
  ASSERT_TRUE(first) << first.error();
  // One statement deletes by id, the other by scope as when a meeting goes. The second takes the
  // id only so that both bind one parameter.
  for (const char* gone : {"DELETE FROM ask_threads WHERE id = ?", "DELETE FROM ask_threads WHERE scope = 'm1' AND ? <> ''"}) {
    auto answer = answerer_.function();
    // Deleting inside the answerer places it after collab_ask has found the thread and before it
    // stores the messages.
    auto deleting = [&](std::string_view question, const SearchFilters& filters, std::string_view own) {
      auto connection = library_.pool.acquire();
      connection->execute(gone, first->thread_id);
      return answer(question, filters, own);
    };
    auto asked = first->thread_id;
    auto result = collab_ask(InterfaceLanguage::en, library_.pool, {"And when?", asked, std::string("m1"), {}}, deleting);
    ASSERT_TRUE(result) << gone << ": " << result.error();
    EXPECT_EQ(result->answer.text, "The answer [1].");
    // The count also covers the first exchange, which has to disappear with its thread.
    EXPECT_EQ(library_.rows("SELECT COUNT(*) FROM ask_messages"), "0") << gone;
    // Makes a new thread with an exchange, so the second statement again has something to delete.
    first = ask("Who orders the laptops?", {}, "m1");
    ASSERT_TRUE(first) << first.error();
  }
}

TEST_F(AskThreads, the_first_question_makes_the_thread_and_stores_both_rows_with_one_time) {
  // 1500 characters between spaces: trimming and cutting leave 1000 for the question, and 60 of
  // those for the title.
  auto question = "  " + std::string(1500, 'q') + "  ";
  auto result = ask(question);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(answerer_.asked, std::vector<std::string>{std::string(1000, 'q')});
  EXPECT_EQ(library_.rows("SELECT scope || '|' || length(title) || '|' || id FROM ask_threads"),
            "all|60|" + result->thread_id);
  auto messages = list_ask_messages(InterfaceLanguage::zh_tw, library_.pool, result->thread_id).value();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, "user");
  EXPECT_EQ(messages[0].content, std::string(1000, 'q'));
  // The insert of a user row names no citation columns, so this is what the table supplies by
  // itself.
  EXPECT_EQ(messages[0].cited_meeting_ids, "[]");
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].content, "The answer [1].");
  EXPECT_EQ(messages[1].cited_meeting_ids, R"(["A","B"])");
  // Only the numbered passage is kept here, although the meeting ids above come from all three.
  EXPECT_EQ(messages[1].citations_json,
            R"([{"index":1,"chunkId":10,"meetingId":"A","meetingTitle":"Title","meetingDate":"","kind":"transcript",)"
            R"("startTime":12.5,"segmentId":null,"snippet":"snippet","matchStart":null,"matchEnd":null,"snippetMarks":[]}])");
  EXPECT_EQ(messages[0].created_at, messages[1].created_at);
  // The keys must keep the order of record_layout; sorted by name, "citationsJson" would come
  // first.
  EXPECT_EQ(to_json_value(messages[0]).begin().key(), "id");
}

// A reply that numbers none of its passages still had them read: they are kept for the answer
// to show again when its conversation is opened later, where its citations alone would be none.
TEST_F(AskThreads, an_answer_that_cites_none_of_its_passages_keeps_them_all) {
  answerer_.text = "The answer without numbers.";
  answerer_.cites = false;
  auto result = ask("Who orders the laptops?").value();
  EXPECT_TRUE(result.answer.citations.empty());
  auto messages = list_ask_messages(InterfaceLanguage::en, library_.pool, result.thread_id).value();
  ASSERT_EQ(messages.size(), 2u);
  std::vector<std::size_t> kept;
  // Passages are not reduced by meeting: both from A stay, while the id list below names A once.
  for (const auto& passage : Json::parse(messages[1].citations_json)) kept.push_back(passage["index"].get<std::size_t>());
  EXPECT_EQ(kept, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(messages[1].cited_meeting_ids, R"(["A","B"])");
}

TEST_F(AskThreads, a_follow_up_carries_the_previous_exchange_but_stores_the_plain_question) {
  // Longer than the quoted part of an answer, so the cut shows in the second prompt.
  answerer_.text = std::string(2000, 'a');
  auto first = ask("What was decided?").value();
  ask("And who owns it?", first.thread_id).value();
  EXPECT_EQ(answerer_.asked[1], build_follow_up_prompt("What was decided?", std::string(600, 'a'), "And who owns it?"));
  // The check above uses the same function as the code under test; this literal pins the wording
  // itself.
  EXPECT_EQ(answerer_.asked[1], "（接續上一輪對話。上一個問題：What was decided?　上一個回答：" + std::string(600, 'a') +
                                    "）\n目前的問題：And who owns it?");
  EXPECT_EQ(library_.rows("SELECT content FROM ask_messages WHERE role = 'user' ORDER BY rowid"),
            "What was decided?\nAnd who owns it?");
  // The answerer hears the question in the user's own words too: the wrapping's Chinese is not
  // the language the question was asked in.
  EXPECT_EQ(answerer_.own_words, (std::vector<std::string>{"What was decided?", "And who owns it?"}));

  // An unanswered question pairs with the answer before it; two questions in a row give no context.
  answerer_.text.reset();
  // The two newest rows are now this question and the long answer to the one before, which is the
  // pair the next prompt quotes.
  ask("Unanswered", first.thread_id).value();
  answerer_.text = "ok";
  ask("Next", first.thread_id).value();
  EXPECT_EQ(answerer_.asked[3], build_follow_up_prompt("Unanswered", std::string(600, 'a'), "Next"));
  // With the answers gone, the two newest rows are "Next" and "Unanswered", both from the user, so
  // no exchange can be quoted.
  library_.run("DELETE FROM ask_messages WHERE role = 'assistant'");
  ask("Plain", first.thread_id).value();
  EXPECT_EQ(answerer_.asked[4], "Plain");
}

TEST_F(AskThreads, refusals_write_nothing_and_an_unknown_thread_is_refused_before_the_model_is_asked) {
  // U+3000 is the ideographic space; it has to be trimmed like an ordinary one for the question to
  // count as empty.
  EXPECT_EQ(ask(" \u3000 ").error(), empty_question_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(ask("Hello?", "no-such-thread").error(), unknown_thread_text(InterfaceLanguage::zh_tw));
  EXPECT_TRUE(answerer_.asked.empty());
  EXPECT_EQ(library_.rows("SELECT count(*) FROM ask_threads"), "0");

  // The answerer's own error text must come back unchanged, and the thread made before the call is
  // not undone.
  answerer_.failure = "no model";
  EXPECT_EQ(ask("Hello?").error(), "no model");
  EXPECT_EQ(library_.rows("SELECT count(*) FROM ask_threads"), "1") << "the new thread stays";
  EXPECT_EQ(library_.rows("SELECT count(*) FROM ask_messages"), "0");
}

TEST_F(AskThreads, a_question_whose_answer_cannot_be_stored_is_not_stored_alone) {
  auto first = ask("What was decided?").value();
  // The trigger lets the user row in and aborts only the assistant row, so the question can be
  // missing afterwards only if the transaction was rolled back.
  library_.run("CREATE TRIGGER refuse_answers BEFORE INSERT ON ask_messages WHEN NEW.role = 'assistant' "
               "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  EXPECT_FALSE(ask("And who owns it?", first.thread_id));
  EXPECT_EQ(library_.rows("SELECT content FROM ask_messages WHERE role = 'user' ORDER BY rowid"), "What was decided?");
}

TEST_F(AskThreads, a_meeting_question_searches_only_that_meeting_and_is_listed_under_it) {
  SearchFilters filters;
  // These meetings must give way to m1, while date_from has to reach the answerer unchanged.
  filters.meeting_ids = {"X", "Y"};
  filters.date_from = "2026-01-01";
  auto result = ask("Budget?", std::nullopt, "m1", filters).value();
  EXPECT_EQ(answerer_.filters[0].meeting_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(answerer_.filters[0].date_from, "2026-01-01");
  EXPECT_EQ(list_ask_threads(InterfaceLanguage::zh_tw, library_.pool, "m1").value().at(0).id, result.thread_id);
  // Asking for no meeting means scope "all", where a thread started from m1 must not show up.
  EXPECT_TRUE(list_ask_threads(InterfaceLanguage::zh_tw, library_.pool, std::nullopt).value().empty());

  ASSERT_TRUE(delete_ask_thread(InterfaceLanguage::zh_tw, library_.pool, result.thread_id));
  // delete_ask_thread names only the thread, so this checks that the schema removes the messages
  // with it.
  EXPECT_EQ(library_.rows("SELECT count(*) FROM ask_messages"), "0");
  EXPECT_TRUE(delete_ask_thread(InterfaceLanguage::zh_tw, library_.pool, "unknown"));
  EXPECT_TRUE(list_ask_messages(InterfaceLanguage::zh_tw, library_.pool, "unknown").value().empty());
}

}  // namespace
}  // namespace tovrinax::collab_local
