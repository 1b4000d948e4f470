#include "database/meeting_repository.hpp"

#include "core/log.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::database {

namespace {

constexpr std::string_view meeting_header_sql =
    "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?";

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
  std::vector<TranscriptRow> rows;
  {
    auto row = connection->query("SELECT * FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time, rowid",
                                 meeting.id);
    while (row.step()) rows.push_back(map_transcript_row(row));
  }
  transaction.commit();

  MeetingDetails details{.id = meeting.id,
                         .title = meeting.title,
                         .created_at = format_time_stamp(meeting.created_at.time),
                         .updated_at = format_time_stamp(meeting.updated_at.time),
                         .transcripts = {}};
  details.transcripts.reserve(rows.size());
  for (auto& row : rows) {
    details.transcripts.push_back(TranscriptEntry{.id = std::move(row.id),
                                                  .text = std::move(row.transcript),
                                                  .timestamp = std::move(row.timestamp),
                                                  .audio_start_time = row.audio_start_time,
                                                  .audio_end_time = row.audio_end_time,
                                                  .duration = row.duration,
                                                  .speaker_key = std::move(row.speaker),
                                                  .speaker_conf = row.speaker_conf});
  }
  return details;
}

void save_transcript_chunk(ConnectionPool& pool, const TranscriptChunk& chunk) {
  LOG_INFO("app_lib::database::repositories::transcript_chunk",
           "Saving transcript data to transcript_chunks for meeting_id: {}", chunk.meeting_id);
  auto created_at = format_time_stamp(utc_now());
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
