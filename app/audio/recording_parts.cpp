#include "audio/recording_parts.hpp"

#include "database/time_stamp.hpp"

#include <bit>
#include <mutex>

namespace tovrinax::audio {
namespace {
// The offset is read for every live segment, so it is a lock-free cell holding the bits of a double.
std::atomic<std::uint64_t> part_offset_bits{std::bit_cast<std::uint64_t>(0.0)};

std::mutex active_mutex;
std::optional<ActivePart> active;
}  // namespace

std::atomic<std::uint64_t> NEXT_SEQUENCE_ID{0};

double part_offset_seconds() { return std::bit_cast<double>(part_offset_bits.load()); }

void activate_resume_session(ResumeSession session, std::filesystem::path folder) {
  part_offset_bits.exchange(std::bit_cast<std::uint64_t>(session.offset_seconds));
  auto next = NEXT_SEQUENCE_ID.load();
  while (next < session.sequence_base && !NEXT_SEQUENCE_ID.compare_exchange_weak(next, session.sequence_base)) {
  }
  auto started_at = database::format_time_stamp(database::utc_now());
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
