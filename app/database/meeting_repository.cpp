#include "database/meeting_repository.hpp"

#include "core/log.hpp"
#include "records/text_basics.hpp"

#include <algorithm>

namespace tovrinax::database {

namespace {

constexpr std::string_view meeting_header_sql =
    "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?";

// What a page shows of a segment, named so that each row is read by position.
constexpr std::string_view entry_columns =
    "id, transcript, timestamp, audio_start_time, audio_end_time, duration, speaker, speaker_conf";

TranscriptEntry read_entry(const Statement& row) {
  RowReader r(row);
  return TranscriptEntry{.id = r.text_at(0, "id"),
                         .text = r.text_at(1, "transcript"),
                         .timestamp = r.text_at(2, "timestamp"),
                         .audio_start_time = r.optional_real_at(3, "audio_start_time"),
                         .audio_end_time = r.optional_real_at(4, "audio_end_time"),
                         .duration = r.optional_real_at(5, "duration"),
                         .speaker_key = r.optional_text_at(6, "speaker"),
                         .speaker_conf = r.optional_real_at(7, "speaker_conf")};
}

void require_meeting_id(std::string_view meeting_id) {
  if (trim_whitespace(meeting_id).empty()) throw DatabaseError::invalid_data("meeting_id cannot be empty");
}

void put_optional(Json& object, const char* key, const auto& value) {
  if (value) object[key] = *value;
}

}  // namespace

Json to_json(const TranscriptEntry& entry) {
  Json out{{"id", entry.id}, {"text", entry.text}, {"timestamp", entry.timestamp}};
  put_optional(out, "audio_start_time", entry.audio_start_time);
  put_optional(out, "audio_end_time", entry.audio_end_time);
  put_optional(out, "duration", entry.duration);
  put_optional(out, "speaker_key", entry.speaker_key);
  put_optional(out, "speaker_conf", entry.speaker_conf);
  return out;
}

Json to_json(const MeetingDetails& details) {
  Json transcripts = Json::array();
  for (const auto& entry : details.transcripts) transcripts.push_back(to_json(entry));
  return Json{{"id", details.id},
              {"title", details.title},
              {"created_at", details.created_at},
              {"updated_at", details.updated_at},
              {"transcripts", std::move(transcripts)}};
}

TranscriptEntry to_transcript_entry(TranscriptRow row) {
  return TranscriptEntry{.id = std::move(row.id),
                         .text = std::move(row.transcript),
                         .timestamp = std::move(row.timestamp),
                         .audio_start_time = row.audio_start_time,
                         .audio_end_time = row.audio_end_time,
                         .duration = row.duration,
                         .speaker_key = std::move(row.speaker),
                         .speaker_conf = row.speaker_conf};
}

std::optional<MeetingRow> get_meeting_row(ConnectionPool& pool, std::string_view meeting_id) {
  require_meeting_id(meeting_id);
  auto connection = pool.acquire();
  auto row = connection->query(meeting_header_sql, meeting_id);
  if (!row.step()) return std::nullopt;
  return map_meeting_row(row);
}

MeetingDetails get_meeting_with_transcripts(ConnectionPool& pool, std::string_view meeting_id) {
  require_meeting_id(meeting_id);
  auto connection = pool.acquire();
  Transaction transaction(*connection);
  MeetingRow meeting;
  {
    auto row = connection->query(meeting_header_sql, meeting_id);
    if (!row.step()) {
      row.reset();
      transaction.commit();
      throw DatabaseError::row_not_found();
    }
    meeting = map_meeting_row(row);
  }
  MeetingDetails details{.id = meeting.id,
                         .title = meeting.title,
                         .created_at = format_time_stamp(meeting.created_at.time),
                         .updated_at = format_time_stamp(meeting.updated_at.time),
                         .transcripts = {}};
  {
    auto row = connection->query(
        "SELECT " + std::string(entry_columns) + " FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time, rowid",
        meeting.id);
    while (row.step()) details.transcripts.push_back(read_entry(row));
  }
  transaction.commit();
  return details;
}

std::vector<TranscriptEntry> get_transcript_page(Connection& connection, std::string_view meeting_id,
                                                 std::int64_t limit, std::int64_t offset) {
  // Playback order; segments that start together keep the order they were saved in.
  auto row = connection.query("SELECT " + std::string(entry_columns) +
                                  " FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time ASC, rowid ASC "
                                  "LIMIT ? OFFSET ?",
                              meeting_id, limit, offset);
  std::vector<TranscriptEntry> page;
  while (row.step()) page.push_back(read_entry(row));
  return page;
}

std::vector<MeetingRow> list_meeting_rows(Connection& connection) {
  auto row = connection.query(
      "SELECT id, title, created_at, share_level, synced_at, server_meeting_id, share_issue "
      "FROM meetings WHERE deleted_at IS NULL ORDER BY created_at DESC");
  std::vector<MeetingRow> rows;
  while (row.step()) {
    RowReader r(row);
    rows.push_back(MeetingRow{.id = r.text_at(0, "id"),
                              .title = r.text_at(1, "title"),
                              .created_at = {r.time_at(2, "created_at")},
                              .updated_at = {},
                              .folder_path = std::nullopt,
                              .share_level = r.optional_integer_at(3, "share_level").value_or(0),
                              .synced_at = r.optional_text_at(4, "synced_at"),
                              .server_meeting_id = r.optional_text_at(5, "server_meeting_id"),
                              .share_issue = r.optional_text_at(6, "share_issue")});
  }
  // Newest first by the instant itself, so rows written in an older time-stamp form sort right too;
  // the text order is almost always that order already.
  auto newer = [](const MeetingRow& a, const MeetingRow& b) { return a.created_at.time > b.created_at.time; };
  if (!std::is_sorted(rows.begin(), rows.end(), newer)) std::stable_sort(rows.begin(), rows.end(), newer);
  return rows;
}

void save_transcript_chunk(ConnectionPool& pool, const TranscriptChunk& chunk) {
  LOG_INFO("app_lib::database::repositories::transcript_chunk",
           "Saving transcript data to transcript_chunks for meeting_id: {}", chunk.meeting_id);
  auto created_at = now_time_stamp();
  auto connection = pool.acquire();
  connection->execute(
      "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, chunk_size, overlap, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(meeting_id) DO UPDATE SET transcript_text = excluded.transcript_text, "
      "model = excluded.model, model_name = excluded.model_name, chunk_size = excluded.chunk_size, "
      "overlap = excluded.overlap, created_at = excluded.created_at",
      chunk.meeting_id, chunk.transcript_text, chunk.model, chunk.model_name, chunk.chunk_size, chunk.overlap,
      created_at);
}

}  // namespace tovrinax::database
