// The App's record of model and engine work: a ring of entries (which task, how long it was busy,
// tokens in and out, thinking on or off), the usage session of the running recording with the
// highest graphics memory seen, and the per-task summaries over a time window.
#pragma once

#include "records/usage_report.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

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

struct TakenSession {
  std::vector<UsageTaskRow> rows;
  std::optional<std::uint64_t> peak_vram_mb;  // none when no memory was seen
};

// The App's book of the model and engine work it did, with the session of its running recording.
class UsageBook {
 public:
  static constexpr std::string_view state_name = "UsageBook";

  // Appends one entry for `task` at `now`, then trims the oldest entries beyond the limit, or older
  // than the keep age unless they belong to the running session.
  void add(Clock::time_point now, std::string task, const LlmUse& use);

  // A recording started: a new session from then, peak memory 0. The ring stays.
  void begin_session(Clock::time_point now = Clock::now());
  // Raises the session's peak graphics memory (MiB); nothing without a session.
  void note_peak_vram(std::uint64_t mb);
  // Ends the running session and summarises its entries over its own length (at least a second);
  // none when no session runs.
  std::optional<TakenSession> take_session();

  // The per-task rows of the last `window` up to now over every entry of the ring.
  std::vector<UsageTaskRow> summarize_recent(std::chrono::milliseconds window) const;
  std::vector<UsageEntry> entries() const;

 private:
  mutable std::mutex lock_;
  std::deque<UsageEntry> ring_;
  std::optional<Clock::time_point> session_start_;
  std::uint64_t peak_vram_mb_ = 0;
};

// The App's book, registered on first use.
std::shared_ptr<UsageBook> usage_book(App& app);

// Books one model call stamped now: in the thread's innermost tally when one lives (under the
// tally's task), and in `book`, the book of the App whose work made the call; a caller without
// an App passes none, and the call counts in the tally only.
void record_llm_usage(UsageBook* book, const LlmUse& use);
// The same with the time given (tests).
void record_llm_usage_at(UsageBook* book, Clock::time_point now, const LlmUse& use);

std::vector<UsageTaskRow> summarize_usage_window(const std::vector<UsageEntry>& entries, Clock::time_point now,
                                                 std::chrono::nanoseconds window);

// Advice codes for a meeting's rows over its length in minutes.
std::vector<std::string> usage_advice(const std::vector<UsageTaskRow>& rows, double minutes);

}  // namespace tovrinax::usage
