#include "audio/recording_parts.hpp"

#include "audio/meeting_files.hpp"
#include "database/summary_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"

#include <bit>
#include <mutex>

namespace tovrinax::audio {
namespace {
// The offset is read for every live segment, so it is a lock-free cell holding the bits of a double.
std::atomic<std::uint64_t> part_offset_bits{std::bit_cast<std::uint64_t>(0.0)};

std::mutex active_mutex;
std::optional<ActivePart> active;

std::mutex prepared_mutex;
std::optional<PreparedResume> prepared;
}  // namespace

void set_resume_session(ResumeSession session, std::filesystem::path folder) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(prepared_mutex);
  prepared = PreparedResume{std::move(session), std::move(folder), now};
}

void cancel_resume_session() {
  std::lock_guard lock(prepared_mutex);
  prepared.reset();
}

std::optional<PreparedResume> take_prepared_resume(std::chrono::steady_clock::time_point now) {
  std::optional<PreparedResume> taken;
  {
    std::lock_guard lock(prepared_mutex);
    taken.swap(prepared);
  }
  if (!taken) return std::nullopt;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - taken->prepared_at) >= prepared_resume_lifetime)
    return std::nullopt;
  return taken;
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
  if (!value.contains("completed_at") || value["completed_at"].is_null())
    value["completed_at"] = database::now_time_stamp();
  if (duration && *duration > 0) value["duration_seconds"] = offset + *duration;
  // The generic form of the file keeps its keys sorted by byte value.
  return write_parts_metadata(path, database::with_sorted_keys(value));
}

double part_offset_seconds() { return std::bit_cast<double>(part_offset_bits.load()); }

void activate_resume_session(ResumeSession session, std::filesystem::path folder) {
  part_offset_bits.exchange(std::bit_cast<std::uint64_t>(session.offset_seconds));
  auto started_at = database::now_time_stamp();
  std::lock_guard lock(active_mutex);
  active = ActivePart{std::move(session), std::move(folder), std::move(started_at)};
}

std::optional<ActivePart> get_resume_session() {
  std::lock_guard lock(active_mutex);
  return active;
}

void clear_resume_session() {
  part_offset_bits.exchange(std::bit_cast<std::uint64_t>(0.0));
  std::lock_guard lock(active_mutex);
  active.reset();
}

}  // namespace tovrinax::audio
