/*
 * Answers a question inside a stored conversation, and lists and deletes those conversations.
 * collab_ask runs in three steps: one database call makes or looks up the thread and builds the
 * text to ask, the answerer then runs outside any database call, and a second database call stores
 * the question with its answer. A step that fails ends the call with its error text, and what
 * earlier steps stored stays. Later questions build on these rows: text_to_ask reads them back to
 * quote the last exchange.
 */
#include "collab_local/ask_threads.hpp"

#include "ask/answer_json.hpp"
#include "collab_local/common.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::collab_local {
namespace {

constexpr std::size_t max_question_chars = 1000;
constexpr std::size_t max_title_chars = 60;
// Limits only the answer quoted in the next prompt. An answer of 2000 characters is stored whole,
// and 600 of them go into the follow-up.
constexpr std::size_t max_context_answer_chars = 600;

// Columns are read by name, so a SELECT * works whatever order the table has. The values must
// follow the field order of AskMessage: all are strings, so two swapped ones would still compile.
AskMessage read_message(const database::Statement& row) {
  return {row.get<std::string>("id"),
          row.get<std::string>("thread_id"),
          row.get<std::string>("role"),
          row.get<std::string>("content"),
          row.get<std::string>("cited_meeting_ids"),
          row.get<std::string>("citations_json"),
          row.get<std::string>("created_at")};
}

// The text to ask: the question, or the follow-up form when the thread's two newest rows hold a
// question and an answer.
std::string text_to_ask(database::Connection& connection, const std::string& thread_id, const std::string& question) {
  // The two rows of an exchange carry the same created_at, so rowid decides which of them is
  // newer.
  auto rows = connection.query(
      "SELECT role, content FROM ask_messages WHERE thread_id = ? ORDER BY created_at DESC, rowid DESC LIMIT 2",
      thread_id);
  std::optional<std::string> previous_question;
  std::optional<std::string> previous_answer;
  while (rows.step()) {
    auto role = rows.get<std::string>(0);
    // Roles are matched, not positions. An unanswered question on top of an older answer is paired
    // with that answer, while two questions in a row leave previous_answer empty and the new
    // question goes out plain.
    if (role == "user" && !previous_question) previous_question = rows.get<std::string>(1);
    if (role == "assistant" && !previous_answer) previous_answer = rows.get<std::string>(1);
  }
  if (previous_question && previous_answer) return build_follow_up_prompt(*previous_question, *previous_answer, question);
  return question;
}

// Taken from everything the answer was given, not just what it cites. The first appearance keeps
// its place: sources from A, B, A give ["A","B"].
std::string cited_meeting_ids(const meeting_search::SearchAnswer& answer) {
  std::vector<std::string> ids;
  for (const auto& source : answer.sources)
    if (std::find(ids.begin(), ids.end(), source.meeting_id) == ids.end()) ids.push_back(source.meeting_id);
  return Json(ids).dump();
}

// The passages the answer cites; a reply that numbers none keeps all it was given, which the page
// listed under it, so that it lists them again when the conversation is opened later.
std::string citations_text(const meeting_search::SearchAnswer& answer) {
  return to_json_value(answer.citations.empty() ? answer.sources : answer.citations).dump();
}

}  // namespace

std::string build_follow_up_prompt(std::string_view previous_question, std::string_view previous_answer,
                                   std::string_view question) {
  // Cut first and trimmed below, so a space left at the cut goes too and the quoted answer can be
  // shorter than the limit.
  auto answer = meeting_search::first_chars(previous_answer, max_context_answer_chars);
  return fmt::format("{}{}{}{}{}{}", meeting_search::follow_up_opening, trim_whitespace(previous_question),
                     meeting_search::follow_up_answer, trim_whitespace(answer), meeting_search::follow_up_question,
                     trim_whitespace(question));
}

// An empty question and an unknown thread are refused before the answerer is called. The returned
// thread_id can name a thread that was deleted while the answer was written.
std::expected<CollabAskResult, std::string> collab_ask(InterfaceLanguage language, database::ConnectionPool& pool, const CollabAskRequest& request,
                                                       const AnswerQuestion& answer_question) {
  // The prompt, the title and the stored row all start from this one trimmed and cut text. A
  // question of nothing but whitespace becomes empty here and is refused before a thread is made.
  auto question = trim_and_cut(request.question, max_question_chars);
  if (question.empty()) return std::unexpected(empty_question_text(language));

  std::string thread_id;
  std::string asked = question;
  if (!request.thread_id) {
    thread_id = new_uuid_v4();
    // Stored on its own before the answerer runs, so a new thread remains, without messages, when
    // the answerer fails.
    TRY(with_database(language, [&] {
      auto connection = pool.acquire();
      connection->execute("INSERT INTO ask_threads (id, scope, title, created_at) VALUES (?, ?, ?, ?)", thread_id,
                          request.meeting_id.value_or("all"), trim_and_cut(question, max_title_chars),
                          now_utc_seconds());
    }));
  } else {
    thread_id = *request.thread_id;
    // An empty optional means the thread was not found; a database failure leaves through TRY
    // instead. The return type is spelled out because the two returns differ in type.
    auto context = TRY(with_database(language, [&]() -> std::optional<std::string> {
      auto connection = pool.acquire();
      auto found = connection->query("SELECT 1 FROM ask_threads WHERE id = ?", thread_id);
      if (!found.step()) return std::nullopt;
      return text_to_ask(*connection, thread_id, question);
    }));
    if (!context) return std::unexpected(unknown_thread_text(language));
    asked = *context;
  }

  auto filters = request.filters;
  // Replaces the caller's meetings but keeps the other filters: meetings X and Y with meeting_id
  // m1 search only m1. The thread's stored scope is not read here, so a follow-up must bring its
  // meeting_id again.
  if (request.meeting_id) filters.meeting_ids = {*request.meeting_id};
  auto answer = TRY(answer_question(asked, filters, question));

  // An immediate transaction takes SQLite's write lock at its start, so no other connection can
  // delete the thread between the check and the inserts.
  TRY(with_database(language, [&] {
    auto connection = pool.acquire();
    // The question and its answer are stored together: a question alone would show unanswered.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    // The thread may have gone while the model answered (deleted by the user, or with the meeting
    // it asks about when that was deleted for good): the answer is still the user's to read, and
    // there is no conversation left to keep it in.
    if (!connection->query("SELECT 1 FROM ask_threads WHERE id = ?", thread_id).step()) return;
    // Both rows get this one time, so insertion order alone puts the question before its answer;
    // the user row must be inserted first.
    auto now = now_utc_seconds();
    connection->execute("INSERT INTO ask_messages (id, thread_id, role, content, created_at) VALUES (?, ?, 'user', ?, ?)",
                        new_uuid_v4(), thread_id, question, now);
    // An answerer can succeed without a text, and then the question is stored alone.
    if (answer.text)
      connection->execute(
          "INSERT INTO ask_messages (id, thread_id, role, content, cited_meeting_ids, citations_json, created_at) "
          "VALUES (?, ?, 'assistant', ?, ?, ?, ?)",
          new_uuid_v4(), thread_id, *answer.text, cited_meeting_ids(answer), citations_text(answer), now);
    // If either insert throws, this is not reached and neither row is kept.
    transaction.commit();
  }));
  return CollabAskResult{thread_id, std::move(answer)};
}

std::expected<std::vector<AskMessage>, std::string> list_ask_messages(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     std::string_view thread_id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT * FROM ask_messages WHERE thread_id = ? ORDER BY created_at, rowid",
                                  std::string(thread_id));
    std::vector<AskMessage> messages;
    while (rows.step()) messages.push_back(read_message(rows));
    return messages;
  });
}

std::expected<void, std::string> delete_ask_thread(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view thread_id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // Only the thread row is named here; its messages go with it through the database schema.
    connection->execute("DELETE FROM ask_threads WHERE id = ?", std::string(thread_id));
  });
}

std::expected<std::vector<AskThread>, std::string> list_ask_threads(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   const std::optional<std::string>& meeting_id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // Scope is matched exactly, so a thread started from a meeting does not appear under "all".
    auto rows = connection->query(
        "SELECT id, scope, title, created_at FROM ask_threads WHERE scope = ? ORDER BY created_at DESC, rowid DESC "
        "LIMIT 100",
        meeting_id.value_or("all"));
    std::vector<AskThread> threads;
    while (rows.step())
      threads.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::string>(2),
                         rows.get<std::string>(3)});
    return threads;
  });
}

}  // namespace tovrinax::collab_local
