#include "usage/usage_state.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace tovrinax::usage {
namespace {

struct UsageState {
  std::mutex lock;
  std::deque<UsageEntry> ring;
  std::optional<Clock::time_point> session_start;
  std::uint64_t peak_vram_mb = 0;
};

UsageState& usage_state() {
  static UsageState state;
  return state;
}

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

CallTally::CallTally(std::string task) : outer_(std::exchange(thread_tally, this)) { calls_.task = std::move(task); }

CallTally::~CallTally() { thread_tally = outer_; }

void CallTally::add(const LlmUse& use) {
  calls_.requests += 1;
  calls_.busy_ms += whole_ms(use.busy);
  calls_.prompt_tokens += use.prompt_tokens;
  calls_.completion_tokens += use.completion_tokens;
  calls_.thinking = calls_.thinking || use.thinking;
}

void record_llm_usage(const LlmUse& use) { record_llm_usage_at(Clock::now(), use); }

void record_llm_usage_at(Clock::time_point now, const LlmUse& use) {
  std::string task(use.task);
  if (thread_tally) {
    thread_tally->add(use);
    task = thread_tally->calls().task;
  }
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  state.ring.push_back({now, std::move(task), whole_ms(use.busy), use.prompt_tokens, use.completion_tokens, use.thinking});
  while (!state.ring.empty()) {
    if (state.ring.size() > USAGE_RING_LIMIT) {
      state.ring.pop_front();
      continue;
    }
    const auto& oldest = state.ring.front();
    if (now - oldest.recorded_at <= USAGE_KEEP_AGE) break;
    if (state.session_start && oldest.recorded_at >= *state.session_start) break;
    state.ring.pop_front();
  }
}

void begin_usage_session() { begin_usage_session_at(Clock::now()); }

void begin_usage_session_at(Clock::time_point now) {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  state.session_start = now;
  state.peak_vram_mb = 0;
}

void note_peak_vram(std::uint64_t mb) {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  if (state.session_start) state.peak_vram_mb = std::max(state.peak_vram_mb, mb);
}

std::optional<TakenSession> take_usage_session() {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  auto start = std::exchange(state.session_start, std::nullopt);
  if (!start) return std::nullopt;
  auto now = Clock::now();
  std::vector<UsageEntry> entries;
  for (const auto& entry : state.ring)
    if (entry.recorded_at >= *start) entries.push_back(entry);
  auto window = std::max<std::chrono::nanoseconds>(now - *start, std::chrono::seconds(1));
  TakenSession taken{summarize_usage_window(entries, now, window), std::nullopt};
  if (state.peak_vram_mb > 0) taken.peak_vram_mb = state.peak_vram_mb;
  return taken;
}

std::vector<UsageTaskRow> summarize_recent_usage(std::chrono::milliseconds window) {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  std::vector<UsageEntry> entries(state.ring.begin(), state.ring.end());
  return summarize_usage_window(entries, Clock::now(), window);
}

std::vector<UsageEntry> usage_entries() {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  return {state.ring.begin(), state.ring.end()};
}

void reset_usage_state() {
  auto& state = usage_state();
  std::lock_guard guard(state.lock);
  state.ring.clear();
  state.session_start.reset();
  state.peak_vram_mb = 0;
}

std::vector<UsageTaskRow> summarize_usage_window(const std::vector<UsageEntry>& entries, Clock::time_point now,
                                                 std::chrono::nanoseconds window) {
  // Steady time points before the clock's epoch still order correctly, so any window can be taken off now.
  auto window_start = now - window;
  std::map<std::string, UsageTaskRow> by_task;
  for (const auto& entry : entries) {
    if (entry.recorded_at < window_start) continue;
    auto busy_start = entry.recorded_at - std::chrono::milliseconds(entry.busy_ms);
    auto busy_end = std::min(entry.recorded_at, now);
    auto clipped_start = std::max(busy_start, window_start);
    auto& row = by_task[entry.task];
    row.task = entry.task;
    row.requests += 1;
    row.busy_ms += whole_ms(busy_end - clipped_start);
    row.prompt_tokens += entry.prompt_tokens;
    row.completion_tokens += entry.completion_tokens;
    row.thinking = row.thinking || entry.thinking;
  }
  auto window_ms = std::max<std::uint64_t>(whole_ms(window), 1);
  std::vector<UsageTaskRow> rows;
  for (auto& [task, row] : by_task) {
    row.share = std::min(1.0, static_cast<double>(row.busy_ms) / static_cast<double>(window_ms));
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const UsageTaskRow& a, const UsageTaskRow& b) { return a.busy_ms > b.busy_ms; });
  return rows;
}

std::vector<std::string> usage_advice(const std::vector<UsageTaskRow>& rows, double minutes) {
  double total = minutes * 60000.0;
  if (!(total >= 1.0)) total = 1.0;
  auto heavy = [&](std::string_view task, double limit) {
    const auto* row = first_row(rows, task);
    return row && static_cast<double>(row->busy_ms) / total > limit;
  };
  std::vector<std::string> codes;
  if (heavy("liveSuggest", 0.3)) codes.emplace_back("suggestHeavy");
  if (std::any_of(rows.begin(), rows.end(), [](const UsageTaskRow& r) { return r.task == "liveSuggest" && r.thinking; }))
    codes.emplace_back("suggestThinking");
  if (heavy("liveNotes", 0.2)) codes.emplace_back("notesHeavy");
  if (heavy("translation", 0.5)) codes.emplace_back("translationHeavy");
  return codes;
}

}  // namespace tovrinax::usage
