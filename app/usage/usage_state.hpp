// The process-wide record of model and engine work: a ring of entries (which task, how long it was
// busy, tokens in and out, thinking on or off), the usage session of the running recording with
// the highest graphics memory seen, and the per-task summaries over a time window.
#pragma once

#include "records/usage_report.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::usage {

using Clock = std::chrono::steady_clock;

struct UsageEntry {
  Clock::time_point recorded_at;
  std::string task;
  std::uint64_t busy_ms = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  bool thinking = false;
};

inline constexpr std::size_t USAGE_RING_LIMIT = 5000;
inline constexpr std::chrono::seconds USAGE_KEEP_AGE{1800};

// One model call as it is booked.
struct LlmUse {
  std::string_view task;
  std::chrono::nanoseconds busy{};
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  bool thinking = false;
};
// Appends one entry stamped now, then trims the oldest entries beyond the limit, or older than
// the keep age unless they belong to the running session.
void record_llm_usage(const LlmUse& use);
// The same with the time given (tests).
void record_llm_usage_at(Clock::time_point now, const LlmUse& use);

// The model calls made on one thread while a tally lives there, added up as record_llm_usage books
// them: what a piece of work asked the models, whichever room made the calls. They enter the ring
// under the tally's task (a title asked for after a summary is "title", whatever the asking room
// calls its requests). Tallies on one thread nest; each call counts in the innermost only.
class CallTally {
 public:
  explicit CallTally(std::string task);
  ~CallTally();
  CallTally(const CallTally&) = delete;
  CallTally& operator=(const CallTally&) = delete;
  const UsageTaskRow& calls() const { return calls_; }
  void add(const LlmUse& use);

 private:
  UsageTaskRow calls_;
  CallTally* outer_;
};

// A recording started: a new session from now, peak memory 0. The ring stays.
void begin_usage_session();
void begin_usage_session_at(Clock::time_point now);
// Raises the session's peak graphics memory (MiB); nothing without a session.
void note_peak_vram(std::uint64_t mb);

struct TakenSession {
  std::vector<UsageTaskRow> rows;
  std::optional<std::uint64_t> peak_vram_mb;  // none when no memory was seen
};
// Ends the running session and summarises its entries over its own length (at least a second);
// none when no session runs.
std::optional<TakenSession> take_usage_session();

// The per-task rows of the last `window` up to now over every entry of the ring.
std::vector<UsageTaskRow> summarize_recent_usage(std::chrono::milliseconds window);

std::vector<UsageEntry> usage_entries();
// Empties the ring and ends any session (tests).
void reset_usage_state();

std::vector<UsageTaskRow> summarize_usage_window(const std::vector<UsageEntry>& entries, Clock::time_point now,
                                                 std::chrono::nanoseconds window);

// Advice codes for a meeting's rows over its length in minutes.
std::vector<std::string> usage_advice(const std::vector<UsageTaskRow>& rows, double minutes);

}  // namespace tovrinax::usage
