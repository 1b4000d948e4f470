// The live assistant's queue of model work: the due notes update first, then questions, then
// suggestion checks in their order; one slot stays free for live translation while it runs.
// Used only under the session mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovrinax::copilot {

enum class NotesState : std::uint8_t { Due, FinalDue, Idle };

struct NotesTask {
  bool final = false;
};
struct QuestionTask {
  std::string id;
};
struct SuggestTask {
  std::uint8_t slot = 0;
  double from = 0;
  double to = 0;
  std::uint32_t merges = 1;
};
using LiveTask = std::variant<NotesTask, QuestionTask, SuggestTask>;

struct RunningTask {
  std::uint64_t id = 0;
  LiveTask task;
};

struct PendingSuggestion {
  double from = 0;
  double to = 0;
  std::uint64_t sequence = 0;
  std::uint32_t merges = 1;
};

struct CopilotScheduler {
  std::vector<RunningTask> running;
  std::deque<std::string> questions;
  std::size_t limit = 1;
  std::map<std::uint8_t, PendingSuggestion> pending;
  std::uint64_t next_task_id = 1;
  std::uint64_t pending_seq = 0;
  std::uint32_t notes_cancels = 0;
  NotesState notes_state = NotesState::Idle;
};

// `maxConcurrent` as a task limit: 0 counts as 1, at most 4.
std::size_t clamp_task_limit(std::uint32_t max_concurrent);
void queue_suggestion_check(CopilotScheduler& scheduler, std::uint8_t slot, double from, double to);
std::optional<RunningTask> next_task(CopilotScheduler& scheduler, bool translation_running, bool translation_busy);
void requeue_task(CopilotScheduler& scheduler, const LiveTask& task);
void clear_task_queue(CopilotScheduler& scheduler);
void enqueue_question(CopilotScheduler& scheduler, const std::string& id);

}  // namespace tovrinax::copilot
