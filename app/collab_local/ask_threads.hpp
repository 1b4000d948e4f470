// Ask threads: questions across the user's meetings kept as conversations. The first question
// makes the thread; a follow-up is asked with the one exchange before it as context; every
// question and answer is stored with the meetings and passages the answer drew on.
#pragma once

#include "ask/answer_json.hpp"
#include "ask/ask.hpp"
#include "records/record.hpp"
#include "text/messages.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::collab_local {

struct AskMessage {
  std::string id;
  std::string thread_id;
  std::string role;  // "user" or "assistant"
  std::string content;
  std::string cited_meeting_ids;  // a JSON array as stored
  std::string citations_json;     // a JSON array as stored
  std::string created_at;
};
constexpr auto record_layout(std::type_identity<AskMessage>) {
  using M = AskMessage;
  return record<M>("AskMessage", field<&M::id>("id"), field<&M::thread_id>("threadId"), field<&M::role>("role"),
                   field<&M::content>("content"), field<&M::cited_meeting_ids>("citedMeetingIds"),
                   field<&M::citations_json>("citationsJson"), field<&M::created_at>("createdAt"));
}

struct AskThread {
  std::string id;
  std::string scope;  // "all", or the meeting a thread was started from
  std::string title;
  std::string created_at;
};
constexpr auto record_layout(std::type_identity<AskThread>) {
  using T = AskThread;
  return record<T>("AskThread", field<&T::id>("id"), field<&T::scope>("scope"), field<&T::title>("title"),
                   field<&T::created_at>("createdAt"));
}

struct CollabAskRequest {
  std::string question;
  std::optional<std::string> thread_id;   // none starts a thread
  std::optional<std::string> meeting_id;  // narrows the search to this meeting
  meeting_search::SearchFilters filters;
};

struct CollabAskResult {
  std::string thread_id;
  meeting_search::SearchAnswer answer;
};
constexpr auto record_layout(std::type_identity<CollabAskResult>) {
  return record<CollabAskResult>("CollabAskResult", field<&CollabAskResult::thread_id>("threadId"),
                                 field<&CollabAskResult::answer>("answer"));
}

// The meeting answerer, given the text to ask, the filters and the question in the user's
// own words (the text to ask wraps it for a follow-up); blocking.
using AnswerQuestion = std::function<std::expected<meeting_search::SearchAnswer, std::string>(
    std::string_view text, const meeting_search::SearchFilters& filters, std::string_view question)>;

inline std::string empty_question_text(InterfaceLanguage language) { return lookup_message(language, "ask.emptyQuestion"); }
inline std::string unknown_thread_text(InterfaceLanguage language) { return lookup_message(language, "ask.threadNotFound"); }

// What is asked in place of a follow-up question: the previous exchange (its answer cut to 600
// characters) before the question.
std::string build_follow_up_prompt(std::string_view previous_question, std::string_view previous_answer,
                                   std::string_view question);

// A thread that is given must exist: it is looked up before the model is asked.
std::expected<CollabAskResult, std::string> collab_ask(InterfaceLanguage language, database::ConnectionPool& pool, const CollabAskRequest& request,
                                                       const AnswerQuestion& answer_question);

// Oldest first (by time, then insertion); an unknown thread has none.
std::expected<std::vector<AskMessage>, std::string> list_ask_messages(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     std::string_view thread_id);
// The thread and its messages; an unknown id is no error.
std::expected<void, std::string> delete_ask_thread(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view thread_id);
// The 100 newest threads of a meeting, or of scope "all" without one.
std::expected<std::vector<AskThread>, std::string> list_ask_threads(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   const std::optional<std::string>& meeting_id);

}  // namespace tovrinax::collab_local
