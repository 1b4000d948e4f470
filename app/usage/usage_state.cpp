/*
 * Collects the figures of model calls in memory and sums them up by task. A recorded call goes to
 * the thread's innermost CallTally, if there is one, and to the UsageBook's ring, if a book is
 * given. begin_session marks a start time, and take_session ends that session and summarizes the
 * ring's entries since then; summarize_recent does the same for any recent window without touching
 * the session. The book's methods share the ring, the session start and the memory peak under one
 * lock.
 */
#include "usage/usage_state.hpp"

#include "core/app.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace tovrinax::usage {
namespace {

// Rounds down, and turns a negative span into 0 so that the unsigned cast cannot wrap.
std::uint64_t whole_ms(std::chrono::nanoseconds span) {
  return span.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// The innermost tally of the thread; record_llm_usage is called on the thread that asked.
thread_local CallTally* thread_tally = nullptr;

const UsageTaskRow* first_row(const std::vector<UsageTaskRow>& rows, std::string_view task) {
  auto found = std::find_if(rows.begin(), rows.end(), [&](const UsageTaskRow& r) { return r.task == task; });
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace

// Tallies nest as a stack: each remembers the one it displaced and its destructor puts that back.
// They must therefore be destroyed in reverse order, on the thread that made them. An inner
// tally's calls are not passed on to the outer one.
CallTally::CallTally(std::string task) : outer_(std::exchange(thread_tally, this)) { calls_.task = std::move(task); }

CallTally::~CallTally() { thread_tally = outer_; }

void CallTally::add(const LlmUse& use) {
  calls_.requests += 1;
  calls_.busy_ms += whole_ms(use.busy);
  calls_.prompt_tokens += use.prompt_tokens;
  calls_.completion_tokens += use.completion_tokens;
  calls_.thinking = calls_.thinking || use.thinking;
}

std::shared_ptr<UsageBook> usage_book(App& app) { return app.state().get_or_make<UsageBook>(); }

void record_llm_usage(UsageBook* book, const LlmUse& use) { record_llm_usage_at(book, Clock::now(), use); }

void record_llm_usage_at(UsageBook* book, Clock::time_point now, const LlmUse& use) {
  std::string task(use.task);
  if (thread_tally) {
    thread_tally->add(use);
    // The tally's task name replaces the call's own, so the ring and the stored row name the work
    // alike. A tally counts even when `book` is null.
    task = thread_tally->calls().task;
  }
  if (book) book->add(now, std::move(task), use);
}

void UsageBook::add(Clock::time_point now, std::string task, const LlmUse& use) {
  std::lock_guard guard(lock_);
  ring_.push_back({now, std::move(task), whole_ms(use.busy), use.prompt_tokens, use.completion_tokens, use.thinking});
  // Drops from the front until the oldest entry may stay. The size limit comes first and holds
  // even for the running session; the age limit spares entries recorded since the session began,
  // so a long recording keeps its early calls while there is room.
  while (!ring_.empty()) {
    if (ring_.size() > USAGE_RING_LIMIT) {
      ring_.pop_front();
      continue;
    }
    const auto& oldest = ring_.front();
    if (now - oldest.recorded_at <= USAGE_KEEP_AGE) break;
    if (session_start_ && oldest.recorded_at >= *session_start_) break;
    ring_.pop_front();
  }
}

// Beginning again while a session runs moves its start: earlier entries no longer count towards
// it, and the peak starts over.
void UsageBook::begin_session(Clock::time_point now) {
  std::lock_guard guard(lock_);
  session_start_ = now;
  peak_vram_mb_ = 0;
}

void UsageBook::note_peak_vram(std::uint64_t mb) {
  std::lock_guard guard(lock_);
  // Readings outside a session are ignored. A peak of 0 stands for no reading, and take_session
  // then reports none.
  if (session_start_) peak_vram_mb_ = std::max(peak_vram_mb_, mb);
}

std::optional<TakenSession> UsageBook::take_session() {
  std::lock_guard guard(lock_);
  auto start = std::exchange(session_start_, std::nullopt);
  if (!start) return std::nullopt;
  auto now = Clock::now();
  std::vector<UsageEntry> entries;
  for (const auto& entry : ring_)
    if (entry.recorded_at >= *start) entries.push_back(entry);
  // At least one second, so that a session taken right after its start does not get shares
  // measured against almost no time.
  auto window = std::max<std::chrono::nanoseconds>(now - *start, std::chrono::seconds(1));
  TakenSession taken{summarize_usage_window(entries, now, window), std::nullopt};
  if (peak_vram_mb_ > 0) taken.peak_vram_mb = peak_vram_mb_;
  return taken;
}

std::vector<UsageTaskRow> UsageBook::summarize_recent(std::chrono::milliseconds window) const {
  std::lock_guard guard(lock_);
  std::vector<UsageEntry> entries(ring_.begin(), ring_.end());
  return summarize_usage_window(entries, Clock::now(), window);
}

std::vector<UsageEntry> UsageBook::entries() const {
  std::lock_guard guard(lock_);
  return {ring_.begin(), ring_.end()};
}

std::vector<UsageTaskRow> summarize_usage_window(const std::vector<UsageEntry>& entries, Clock::time_point now,
                                                 std::chrono::nanoseconds window) {
  // Steady time points before the clock's epoch still order correctly, so any window can be taken off now.
  auto window_start = now - window;
  std::map<std::string, UsageTaskRow> by_task;
  for (const auto& entry : entries) {
    // An entry counts by when it was recorded, which is taken as the end of its busy time; the
    // start is worked out backwards from there.
    if (entry.recorded_at < window_start) continue;
    auto busy_start = entry.recorded_at - std::chrono::milliseconds(entry.busy_ms);
    auto busy_end = std::min(entry.recorded_at, now);
    auto clipped_start = std::max(busy_start, window_start);
    auto& row = by_task[entry.task];
    row.task = entry.task;
    row.requests += 1;
    // Only busy time inside the window counts. In a 300 s window, a call recorded 290 s ago that
    // was busy for 20 s began 310 s ago, so 10000 ms are added. Its request and tokens count in
    // full.
    row.busy_ms += whole_ms(busy_end - clipped_start);
    row.prompt_tokens += entry.prompt_tokens;
    row.completion_tokens += entry.completion_tokens;
    row.thinking = row.thinking || entry.thinking;
  }
  auto window_ms = std::max<std::uint64_t>(whole_ms(window), 1);
  std::vector<UsageTaskRow> rows;
  for (auto& [task, row] : by_task) {
    // Parallel calls can exceed the window: two that each fill 200 s of 300 s make 400 s, and the
    // share is capped at 1.
    row.share = std::min(1.0, static_cast<double>(row.busy_ms) / static_cast<double>(window_ms));
    rows.push_back(std::move(row));
  }
  // Busiest first; tasks with equal time keep the map's order by name.
  std::stable_sort(rows.begin(), rows.end(), [](const UsageTaskRow& a, const UsageTaskRow& b) { return a.busy_ms > b.busy_ms; });
  return rows;
}

std::vector<std::string> usage_advice(const std::vector<UsageTaskRow>& rows, double minutes) {
  double total = minutes * 60000.0;
  // Written as a negation so that NaN is caught too; the divisor below is then at least 1.
  if (!(total >= 1.0)) total = 1.0;
  // Compares the task's busy time with the whole length: in 10 minutes, 200000 ms of liveSuggest
  // is 0.33, above its limit of 0.3. A task without a row is never heavy.
  auto heavy = [&](std::string_view task, double limit) {
    const auto* row = first_row(rows, task);
    return row && static_cast<double>(row->busy_ms) / total > limit;
  };
  std::vector<std::string> codes;
  if (heavy("liveSuggest", 0.3)) codes.emplace_back("suggestHeavy");
  // Thinking is reported however little time the task took, so this code can appear without
  // suggestHeavy.
  if (std::any_of(rows.begin(), rows.end(), [](const UsageTaskRow& r) { return r.task == "liveSuggest" && r.thinking; }))
    codes.emplace_back("suggestThinking");
  if (heavy("liveNotes", 0.2)) codes.emplace_back("notesHeavy");
  if (heavy("translation", 0.5)) codes.emplace_back("translationHeavy");
  return codes;
}

}  // namespace tovrinax::usage
