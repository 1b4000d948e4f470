/*
 * Keeps two slots for each app, the continuation prepared for the next recording and the part now
 * being written, each behind its own mutex. A prepared continuation can be looked at repeatedly
 * but taken only once. The active part's offset is also kept in an atomic, so live readers take no
 * lock. Marking metadata as recovered uses none of this state: it reads, changes and rewrites one
 * file.
 */
#include "audio/recording_parts.hpp"

#include "audio/meeting_files.hpp"
#include "core/app.hpp"
#include "database/summary_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"

namespace tovrinax::audio {

RecordingParts& recording_parts(App& app) { return *recording_parts_handle(app); }

std::shared_ptr<RecordingParts> recording_parts_handle(App& app) { return app.state().get_or_make<RecordingParts>(); }

void RecordingParts::set_resume_session(ResumeSession session, std::filesystem::path folder) {
  // Read before locking, so time spent waiting for the mutex counts towards the lifetime.
  auto now = platform::ElapsedClock::now();
  std::lock_guard lock(prepared_mutex_);
  prepared_ = PreparedResume{std::move(session), std::move(folder), now};
}

void RecordingParts::cancel_resume_session() {
  std::lock_guard lock(prepared_mutex_);
  prepared_.reset();
}

std::optional<PreparedResume> RecordingParts::take_prepared_resume(platform::ElapsedTime now) {
  std::optional<PreparedResume> taken;
  {
    std::lock_guard lock(prepared_mutex_);
    // The swap empties the slot before the age is checked, so an expired continuation is used up
    // as well.
    taken.swap(prepared_);
  }
  if (!taken) return std::nullopt;
  // The cast drops fractions: 3599.9 s counts as 3599 and is accepted, 3600 s is refused.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - taken->prepared_at) >= prepared_resume_lifetime)
    return std::nullopt;
  return taken;
}

std::optional<std::string> RecordingParts::prepared_meeting_id(platform::ElapsedTime now) const {
  std::lock_guard lock(prepared_mutex_);
  if (!prepared_ || std::chrono::duration_cast<std::chrono::seconds>(now - prepared_->prepared_at) >= prepared_resume_lifetime)
    return std::nullopt;
  return prepared_->session.meeting_id;
}

std::expected<void, std::string> mark_metadata_recovered(const std::filesystem::path& folder, double offset,
                                                         std::optional<double> duration) {
  auto path = folder / "metadata.json";
  auto text = platform::read_whole_file(path);
  if (!text) return std::unexpected("Failed to read " + path.string());
  Json value;
  try {
    value = parse_json(*text);
  } catch (const RecordError& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!value.is_object()) return {};
  value["recovered"] = true;
  value["status"] = "completed";
  // A completion time already in the file is kept; a missing or null one becomes the current time.
  if (!value.contains("completed_at") || value["completed_at"].is_null())
    value["completed_at"] = database::now_time_stamp();
  // Offset 600 and duration 90 give 690; without a duration above 0 the old value stays.
  if (duration && *duration > 0) value["duration_seconds"] = offset + *duration;
  // The generic form of the file keeps its keys sorted by byte value.
  return write_parts_metadata(path, database::with_sorted_keys(value));
}

double RecordingParts::part_offset_seconds() const { return std::bit_cast<double>(part_offset_bits_.load()); }

void RecordingParts::activate_resume_session(ResumeSession session, std::filesystem::path folder) {
  // Stored outside the mutex, so a reader can see the new offset shortly before the new part.
  part_offset_bits_.exchange(std::bit_cast<std::uint64_t>(session.offset_seconds));
  auto started_at = database::now_time_stamp();
  std::lock_guard lock(active_mutex_);
  active_ = ActivePart{std::move(session), std::move(folder), std::move(started_at)};
}

std::optional<ActivePart> RecordingParts::get_resume_session() const {
  std::lock_guard lock(active_mutex_);
  return active_;
}

void RecordingParts::clear_resume_session() {
  part_offset_bits_.exchange(std::bit_cast<std::uint64_t>(0.0));
  std::lock_guard lock(active_mutex_);
  active_.reset();
}

}  // namespace tovrinax::audio
