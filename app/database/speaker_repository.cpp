/*
 * Reads and changes the speakers of one meeting, and reads or checks its speaker settings. Each
 * function that touches the database takes one pooled connection for the length of the call.
 * Validation only normalises its input and returns it, so saving the result is up to the caller.
 * Renaming turns refusals and database errors into text, while the two readers have no catch of
 * their own.
 */
#include "database/speaker_repository.hpp"

#include "records/text_basics.hpp"
#include "records/record.hpp"
#include "records/utf8.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::database {

namespace {

}  // namespace

std::vector<MeetingSpeaker> list_meeting_speakers(ConnectionPool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  // The left join keeps speakers without a suggestion, or whose suggested voiceprint is gone, with
  // a NULL suggested_name. `row` is declared after `connection`, so it is destroyed before the
  // connection goes back to the pool.
  auto row = connection->query(
      "SELECT s.meeting_id, s.speaker_key, s.display_name, s.voiceprint_id, s.match_state, "
      "s.suggested_voiceprint_id, v.display_name AS suggested_name, s.suggested_score, s.speech_seconds "
      "FROM speakers s LEFT JOIN voiceprints v ON v.id = s.suggested_voiceprint_id "
      "WHERE s.meeting_id = ? ORDER BY s.speaker_key",
      meeting_id);
  std::vector<MeetingSpeaker> speakers;
  while (row.step()) read_list_row("speakers", row, [&] { speakers.push_back(map_meeting_speaker_row(row)); });
  return speakers;
}

MeetingSpeakerSettings get_meeting_speaker_settings(ConnectionPool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  auto row = connection->query(
      "SELECT meeting_mode, expected_speakers_min, expected_speakers_max FROM meetings WHERE id = ?", meeting_id);
  if (!row.step()) return {};
  RowReader r(row);
  return MeetingSpeakerSettings{.meeting_mode = r.optional_text("meeting_mode"),
                                .expected_speakers_min = r.optional_integer("expected_speakers_min"),
                                .expected_speakers_max = r.optional_integer("expected_speakers_max")};
}

std::expected<void, std::string> rename_meeting_speaker(InterfaceLanguage language, ConnectionPool& pool,
                                                        std::string_view meeting_id, std::string_view speaker_key,
                                                        std::string_view display_name) {
  auto name = trim_whitespace(display_name);
  if (utf8_char_count(name) > max_speaker_name_chars)
    return std::unexpected(fmt::format("Speaker name is too long (max {} characters)", max_speaker_name_chars));
  if (trim_whitespace(speaker_key).empty()) return std::unexpected("speaker_key cannot be empty");
  try {
    auto connection = pool.acquire();
    {
      auto meeting = connection->query("SELECT 1 FROM meetings WHERE id = ?", meeting_id);
      // Deleted for good meanwhile, from another window: named by no id, as its page says it.
      if (!meeting.step()) return std::unexpected(failure_text(language, FailureKind::meeting_missing));
    }
    auto now = now_time_stamp();
    if (!name.empty()) {
      // ?4 fills both timestamps of a new row. On conflict only the name and updated_at change, so
      // an existing row keeps its created_at and its voiceprint link.
      connection->execute(
          "INSERT INTO speakers (meeting_id, speaker_key, display_name, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?4) ON CONFLICT(meeting_id, speaker_key) DO UPDATE SET "
          "display_name = excluded.display_name, updated_at = excluded.updated_at",
          meeting_id, speaker_key, name, now);
      return {};
    }
    // A speaker linked to a voiceprint keeps its row, since the link still names it.
    connection->execute(
        "UPDATE speakers SET display_name = NULL, updated_at = ? "
        "WHERE meeting_id = ? AND speaker_key = ? AND voiceprint_id IS NOT NULL",
        now, meeting_id, speaker_key);
    // The two voiceprint_id conditions exclude each other: a linked row was kept above and is
    // passed over here. A speaker without a row matches neither statement, and clearing its name
    // still succeeds.
    connection->execute("DELETE FROM speakers WHERE meeting_id = ? AND speaker_key = ? AND voiceprint_id IS NULL",
                        meeting_id, speaker_key);
    return {};
  } catch (const DatabaseError& error) {
    // Covers acquire() too: a closed pool or a timed-out wait is also a DatabaseError.
    return std::unexpected(error.what());
  }
}

std::expected<MeetingSpeakerSettings, std::string> validate_meeting_speaker_settings(
    InterfaceLanguage language, const std::optional<std::string>& meeting_mode, std::optional<std::int64_t> expected_speakers_min,
    std::optional<std::int64_t> expected_speakers_max) {
  MeetingSpeakerSettings settings;
  // An absent mode and a blank one both leave the setting empty; the comparison is exact, so
  // "Online" is refused.
  if (meeting_mode) {
    auto mode = trim_whitespace(*meeting_mode);
    if (mode == "in_person" || mode == "online") {
      settings.meeting_mode = std::string(mode);
    } else if (!mode.empty()) {
      return std::unexpected(
          failure_text_with(FailureKind::bad_value, lookup_message(language, "meeting.unknownMode", {{"mode", std::string(mode)}})));
    }
  }
  // A missing bound copies the other, so both are set or both absent: (none, 4) becomes 4..4.
  // Since low <= high is required, testing the outer ends is enough: (5, 3), (0, none) and (none,
  // 25) are refused.
  auto low = expected_speakers_min ? expected_speakers_min : expected_speakers_max;
  auto high = expected_speakers_max ? expected_speakers_max : expected_speakers_min;
  if (low) {
    if (*low < 1 || *high > max_expected_speakers || *low > *high)
      return std::unexpected(failure_text_with(FailureKind::bad_value, lookup_message(language, "meeting.speakerCount")));
    settings.expected_speakers_min = low;
    settings.expected_speakers_max = high;
  }
  return settings;
}

}  // namespace tovrinax::database
