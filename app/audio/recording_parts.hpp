// The part of a meeting that the running recording writes: a new meeting's first part, or a
// further part of a meeting that is continued. The recording saver registers it at every start,
// so the saver, the lock file, live times and finalizing all see the same part.
#pragma once

#include "platform/elapsed_clock.hpp"

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// How one recording part comes about and where it sits in its meeting.
struct ResumeSession {
  std::string origin = "record";  // "record" for a new meeting, "resume" or "crash_resume" for a continuation
  std::optional<std::string> meeting_id;  // the meeting continued; none for a new meeting
  double offset_seconds = 0.0;  // where the part starts on the meeting's time line
  std::uint64_t sequence_base = 0;  // the first transcript sequence number the part may use
  std::uint32_t part_index = 1;
};

struct ActivePart {
  ResumeSession session;
  std::filesystem::path folder;  // the meeting folder the recording writes
  std::string started_at;  // when the part was registered, RFC 3339 in UTC
};

// A continuation the pages prepared, waiting for the next recording to start.
struct PreparedResume {
  ResumeSession session;
  std::filesystem::path folder;
  platform::ElapsedTime prepared_at;
};

// A prepared continuation is used only within this time after it was stored, real time: a
// recording started after the computer slept through it is a meeting of its own.
constexpr std::chrono::seconds prepared_resume_lifetime{3600};

// After the audio of an interrupted recording was recovered: "recovered" true, "status"
// "completed" and, for a duration above 0, "duration_seconds" = offset + duration. Other keys are
// kept; a file whose top level is not an object is left alone.
std::expected<void, std::string> mark_metadata_recovered(const std::filesystem::path& folder, double offset,
                                                         std::optional<double> duration);

// The App's recording parts: the continuation the pages prepared for the next recording and the
// part the running recording writes. The App's state holds one; its locks are taken last (after
// the recording session's and the saver's) and never held across a call out.
class RecordingParts {
 public:
  static constexpr std::string_view state_name = "RecordingParts";

  // Stores the continuation for the next recording, replacing any earlier one.
  void set_resume_session(ResumeSession session, std::filesystem::path folder);
  void cancel_resume_session();
  // Takes the prepared continuation out (the slot is empty afterwards); none when there was none
  // or it is an hour old or older at `now`.
  std::optional<PreparedResume> take_prepared_resume(platform::ElapsedTime now = platform::ElapsedClock::now());
  // The meeting that the prepared continuation continues, left in its slot; none as above.
  std::optional<std::string> prepared_meeting_id(platform::ElapsedTime now = platform::ElapsedClock::now()) const;

  // The active part's offset in seconds; 0.0 while no part is active. Live times add it.
  double part_offset_seconds() const;
  // Registers the part the recording writes (its sequence base is the recording session's to keep).
  void activate_resume_session(ResumeSession session, std::filesystem::path folder);
  // A copy of the active part, or none.
  std::optional<ActivePart> get_resume_session() const;
  // Forgets the active part and sets the offset back to 0.0; sequence numbers keep counting.
  void clear_resume_session();

 private:
  // The offset is read for every live segment, so it is a lock-free cell holding the bits of a double.
  std::atomic<std::uint64_t> part_offset_bits_{std::bit_cast<std::uint64_t>(0.0)};
  mutable std::mutex active_mutex_;
  std::optional<ActivePart> active_;
  mutable std::mutex prepared_mutex_;
  std::optional<PreparedResume> prepared_;
};

// The App's recording parts, made on first use; the shared handle is for a saver that keeps it.
RecordingParts& recording_parts(App& app);
std::shared_ptr<RecordingParts> recording_parts_handle(App& app);

}  // namespace tovrinax::audio
