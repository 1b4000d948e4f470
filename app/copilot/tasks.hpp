// One live task against the language model: what it copies out of the session, the prompts, the
// model call and the outcome it hands to the result merge.
#pragma once

#include "assistant/llm.hpp"
#include "copilot/session.hpp"

#include <chrono>
#include <expected>
#include <stop_token>
#include <span>
#include <string>

namespace tovrinax::copilot {

std::expected<TaskOutcome, std::string> run_copilot_tasks(CopilotState& state, const LiveTask& task,
                                                          std::stop_token token);

struct CopilotAskRequest {
  std::chrono::seconds time_limit{240};
  std::string system_prompt;
  std::string user_prompt;
  std::uint32_t max_tokens = 700;
  std::uint8_t task_number = 4;  // which thinking switch governs the request
  std::stop_token cancel;         // ends the request early: the work was called off
};
// The model that the assistant's provider and model settings name: an online provider with its key
// and its model (the assistant's own, else the summaries' when they use the same provider), else
// the live model choice. Fails with the text the user sees.
std::expected<meeting_search::LlmTarget, std::string> resolve_copilot_target(CopilotState& state,
                                                                         const CopilotSettings& settings);
// The model of the assistant's provider and model settings answers (an online provider with its
// key and model; otherwise the live model choice), through the one assistant road.
std::expected<std::string, std::string> ask_copilot_model(CopilotState& state, const CopilotAskRequest& request);

std::string build_copilot_notes_prompt(const LiveNotes& notes, const std::vector<TranscriptLine>& lines,
                                       const std::vector<MyNoteLine>& my_notes);
std::string format_my_note_lines(const std::vector<MyNoteLine>& lines);
struct CopilotQaContext {
  std::string_view question;
  std::string_view notes_text;
  const std::vector<TranscriptLine>& lines;
  std::span<const SourceRef> excerpts;
  double now = 0;
};
std::string build_copilot_qa_context(const CopilotQaContext& context);
std::string build_copilot_qa_transcript(const std::vector<TranscriptLine>& lines, const std::string& question);
// Reasoning blocks and [mm:ss] marks later than `now` + 5 s removed, then trimmed.
std::string drop_future_time_refs(std::string_view answer, double now);
// The answer up to where it starts writing back the `prompt` it was asked with: its first line, or
// the heading of one of its sections ("# 問題", also with another number of "#"), and all after it.
// A small model copies the question's context under its own answer, which is no part of it.
std::string answer_before_prompt_echo(std::string_view answer, std::string_view prompt);
// A live question's reply as the user reads it: the answer (the prompt written back under it and
// marks of times to come left out), or why there is none (nothing, or only the prompt or the
// question written back), in `language`.
struct LiveQuestionReply {
  std::string_view reply;
  std::string_view prompt;
  std::string_view question;
  double now = 0;
  bool summary_model = true;  // the assistant answers with the summary's model, not one of its own
};
std::expected<std::string, std::string> live_question_answer(InterfaceLanguage language, const LiveQuestionReply& reply);
std::string build_summary_input_from_notes(const LiveNotes& notes, const std::vector<MyNoteLine>& lines,
                                           const std::vector<TranscriptLine>& rows);

}  // namespace tovrinax::copilot
