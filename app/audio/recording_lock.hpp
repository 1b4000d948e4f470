// The recording lock file and the session of the running recording part: what the start-up and
// the status commands need of the recording pipeline.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// Resolves the data folder (creating it when missing) and keeps "recording.lock" in it as the
// process-wide lock file path. Without a data folder it logs a warning and keeps no path.
void check_recording_lock_at_startup(App& app);

std::optional<std::filesystem::path> recording_lock_path();

// The running recording part. `resume_meeting_id` names the earlier meeting it continues.
struct ResumeSession {
  std::optional<std::string> resume_meeting_id;
};

// A copy of the running part's session, or nothing when no recording runs.
std::optional<ResumeSession> get_resume_session();
void set_resume_session(ResumeSession session);
void clear_resume_session();

}  // namespace tovrinax::audio
