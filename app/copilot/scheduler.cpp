/*
 * Decides which live task may start next: notes first, then questions in order of arrival, then
 * the suggestion check that has waited longest. Work is queued in a CopilotScheduler that the
 * caller passes in; next_task moves one piece from there to the running list, and requeue_task
 * puts an interrupted one back. A started task takes up room until its owner removes it from that
 * list. There is no locking here, so calls on one scheduler must not overlap.
 */
#include "copilot/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrinax::copilot {

namespace {

constexpr double longest_span = 360;

// A NaN gives way to the other value, so one unknown time does not spoil a merged range; two NaNs
// stay NaN.
double smaller(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

bool running_notes(const CopilotScheduler& scheduler) {
  return std::any_of(scheduler.running.begin(), scheduler.running.end(),
                     [](const RunningTask& task) { return std::holds_alternative<NotesTask>(task.task); });
}

bool running_slot(const CopilotScheduler& scheduler, std::uint8_t slot) {
  return std::any_of(scheduler.running.begin(), scheduler.running.end(), [&](const RunningTask& task) {
    auto suggest = std::get_if<SuggestTask>(&task.task);
    return suggest && suggest->slot == slot;
  });
}

RunningTask start(CopilotScheduler& scheduler, LiveTask task) {
  RunningTask started{scheduler.next_task_id++, std::move(task)};
  scheduler.running.push_back(started);
  return started;
}

}  // namespace

std::size_t clamp_task_limit(std::uint32_t max_concurrent) {
  // 0 becomes 1, so work can always proceed, and 9 becomes 4.
  return std::clamp<std::size_t>(max_concurrent, 1, 4);
}

void queue_suggestion_check(CopilotScheduler& scheduler, std::uint8_t slot, double from, double to) {
  ++scheduler.pending_seq;
  auto found = scheduler.pending.find(slot);
  if (found != scheduler.pending.end()) {
    // Merging widens the waiting range but keeps its old sequence number, so repeated checks for a
    // slot do not lose their place in line.
    found->second.from = smaller(found->second.from, from);
    found->second.to = larger(found->second.to, to);
    ++found->second.merges;
  } else {
    found = scheduler.pending.emplace(slot, PendingSuggestion{from, to, scheduler.pending_seq, 1}).first;
  }
  auto& entry = found->second;
  // The newest part is kept: a range from 100 to 500 becomes 140 to 500.
  if (entry.to - entry.from > longest_span) entry.from = entry.to - longest_span;
}

std::optional<RunningTask> next_task(CopilotScheduler& scheduler, bool translation_running, bool translation_busy) {
  auto count = scheduler.running.size();
  // A running translation reserves one place: with a limit of 3, a task starts only while fewer
  // than 2 run. With a limit of 1 nothing can be reserved, so a task starts only when no other
  // runs and the translation is not busy.
  bool room = !translation_running ? count < scheduler.limit
              : scheduler.limit >= 2 ? count < scheduler.limit - 1
                                     : count == 0 && !translation_busy;
  if (!room) return std::nullopt;
  // Two notes tasks never run side by side; notes that fall due meanwhile stay marked for later.
  if (scheduler.notes_state != NotesState::Idle && !running_notes(scheduler)) {
    bool final = scheduler.notes_state == NotesState::FinalDue;
    scheduler.notes_state = NotesState::Idle;
    return start(scheduler, NotesTask{final});
  }
  if (!scheduler.questions.empty()) {
    auto id = scheduler.questions.front();
    scheduler.questions.pop_front();
    return start(scheduler, QuestionTask{id});
  }
  // Reached with notes due only while an earlier notes task still runs. Suggestions are held back
  // then, so they do not take the place the next notes need.
  if (scheduler.notes_state != NotesState::Idle) return std::nullopt;
  auto chosen = scheduler.pending.end();
  for (auto it = scheduler.pending.begin(); it != scheduler.pending.end(); ++it) {
    // A slot whose check is still running is passed over, and its pending range goes on merging.
    if (running_slot(scheduler, it->first)) continue;
    if (chosen == scheduler.pending.end() || it->second.sequence < chosen->second.sequence) chosen = it;
  }
  if (chosen == scheduler.pending.end()) return std::nullopt;
  // Copied out before the erase, which invalidates the iterator.
  SuggestTask task{chosen->first, chosen->second.from, chosen->second.to, chosen->second.merges};
  scheduler.pending.erase(chosen);
  return start(scheduler, task);
}

void requeue_task(CopilotScheduler& scheduler, const LiveTask& task) {
  if (auto notes = std::get_if<NotesTask>(&task)) {
    // Stops at the largest value instead of wrapping round to 0.
    if (scheduler.notes_cancels < std::numeric_limits<std::uint32_t>::max()) ++scheduler.notes_cancels;
    // A final run is never downgraded: if either the waiting or the returned one is final, the
    // result is final.
    scheduler.notes_state =
        scheduler.notes_state == NotesState::FinalDue || notes->final ? NotesState::FinalDue : NotesState::Due;
  } else if (auto question = std::get_if<QuestionTask>(&task)) {
    // Goes to the front, ahead of questions that came after it.
    scheduler.questions.push_front(question->id);
  } else if (auto suggest = std::get_if<SuggestTask>(&task)) {
    queue_suggestion_check(scheduler, suggest->slot, suggest->from, suggest->to);
    auto& entry = scheduler.pending[suggest->slot];
    // Queueing counts as one merge only, so the task's own count is restored if larger: a task
    // with 4 merges and nothing pending gets 1, then 4.
    entry.merges = std::max(entry.merges, suggest->merges);
  }
}

void clear_task_queue(CopilotScheduler& scheduler) {
  // Only waiting work is dropped; running tasks and the id and sequence counters stay as they are.
  scheduler.notes_state = NotesState::Idle;
  scheduler.questions.clear();
  scheduler.pending.clear();
}

void enqueue_question(CopilotScheduler& scheduler, const std::string& id) {
  // Compares with waiting questions only, so an id whose task is already running can be queued
  // again.
  if (std::find(scheduler.questions.begin(), scheduler.questions.end(), id) == scheduler.questions.end())
    scheduler.questions.push_back(id);
}

}  // namespace tovrinax::copilot
