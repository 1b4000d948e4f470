// A meeting's speakers (one `speakers` row per speaker key) and its speaker settings (in-person or
// online, and how many people are expected to speak).
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/rows.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

inline constexpr std::size_t max_speaker_name_chars = 50;
inline constexpr std::int64_t max_expected_speakers = 20;

struct MeetingSpeakerSettings {
  std::optional<std::string> meeting_mode;  // "in_person" or "online"
  std::optional<std::int64_t> expected_speakers_min;
  std::optional<std::int64_t> expected_speakers_max;
};

constexpr auto record_layout(std::type_identity<MeetingSpeakerSettings>) {
  using S = MeetingSpeakerSettings;
  return record<S>("MeetingSpeakerSettings", field<&S::meeting_mode>("meeting_mode"),
                   field<&S::expected_speakers_min>("expected_speakers_min"),
                   field<&S::expected_speakers_max>("expected_speakers_max"));
}

// By speaker key (byte order), each with the name of its suggested voiceprint.
std::vector<MeetingSpeaker> list_meeting_speakers(ConnectionPool& pool, std::string_view meeting_id);
// As stored; a meeting without a row gives all three absent.
MeetingSpeakerSettings get_meeting_speaker_settings(ConnectionPool& pool, std::string_view meeting_id);

// Names the speaker (trimmed, at most 50 characters); a blank name clears it, keeping the row only
// while it links a voiceprint. Refusals and database failures come back as text; a meeting no
// longer in the library is told in `language`.
std::expected<void, std::string> rename_meeting_speaker(InterfaceLanguage language, ConnectionPool& pool,
                                                        std::string_view meeting_id, std::string_view speaker_key,
                                                        std::string_view display_name);

// Trims the mode (blank: none; otherwise exactly "in_person" or "online"); a single count stands
// for both; counts must satisfy 1 <= min <= max <= 20. A refusal is a failure text of a bad value
// in `language`.
std::expected<MeetingSpeakerSettings, std::string> validate_meeting_speaker_settings(
    InterfaceLanguage language, const std::optional<std::string>& meeting_mode, std::optional<std::int64_t> expected_speakers_min,
    std::optional<std::int64_t> expected_speakers_max);

}  // namespace tovrinax::database
