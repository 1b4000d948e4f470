// The state of speaker analysis jobs: the one analysis that runs now, and the automatic analyses
// that wait for their turn. Two parts, each behind its own lock, never held together and never
// across a wait.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax {

struct DiarizationJob {
  std::string meeting_id;
  std::optional<std::string> request_id;
  bool cancel_requested = false;
};

struct DiarizationState {
  static constexpr std::string_view state_name = "DiarizationState";

  std::mutex job_mutex;
  std::optional<DiarizationJob> current_job;
  std::mutex pending_mutex;
  std::map<std::string, std::stop_source, std::less<>> pending_auto_runs;
};

// Makes the meeting's analysis the current job; false (nothing changed) while another runs.
inline bool try_begin_job(DiarizationState& state, std::string_view meeting_id) {
  std::lock_guard lock(state.job_mutex);
  if (state.current_job) return false;
  state.current_job = DiarizationJob{std::string(meeting_id), std::nullopt, false};
  return true;
}

inline void finish_job(DiarizationState& state) {
  std::lock_guard lock(state.job_mutex);
  state.current_job.reset();
}

// The meeting is being analysed, or waits in the queue of automatic analyses.
inline bool is_meeting_being_diarized(DiarizationState& state, std::string_view meeting_id) {
  {
    std::lock_guard lock(state.job_mutex);
    if (state.current_job && state.current_job->meeting_id == meeting_id) return true;
  }
  std::lock_guard lock(state.pending_mutex);
  return state.pending_auto_runs.find(meeting_id) != state.pending_auto_runs.end();
}

}  // namespace tovrinax
