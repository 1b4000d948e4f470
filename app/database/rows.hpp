// The rows that the repositories hand out, each read from a query result by column name: extra
// columns and their order do not matter, a missing column either fails the read or takes the
// field's stated default, NULL gives the empty value of a required field, and a value of the
// wrong storage class fails the read (DatabaseError, kind decode or column_not_found).
#pragma once

#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax::database {

struct SettingsRow {
  std::string id;
  std::string provider;
  std::string model;
  std::string whisperModel;
  std::optional<std::string> groqApiKey;
  std::optional<std::string> openaiApiKey;
  std::optional<std::string> anthropicApiKey;
  std::optional<std::string> ollamaApiKey;
  std::optional<std::string> openRouterApiKey;
  std::optional<std::string> ollamaEndpoint;
  std::optional<std::string> customOpenAIConfig;
};

struct TranscriptSettingsRow {
  std::string id;
  std::string provider;
  std::string model;
  std::optional<std::string> whisperApiKey;
  std::optional<std::string> deepgramApiKey;
  std::optional<std::string> elevenLabsApiKey;
  std::optional<std::string> groqApiKey;
  std::optional<std::string> openaiApiKey;
};

// Read from whole rows or from the first five columns only; the later fields then take their
// defaults (share_level 0, the rest absent), not the column's stored default.
struct MeetingRow {
  std::string id;
  std::string title;
  DateTimeUtc created_at;
  DateTimeUtc updated_at;
  std::optional<std::string> folder_path;
  std::int64_t share_level = 0;
  std::optional<std::string> synced_at;
  std::optional<std::string> server_meeting_id;
  std::optional<std::string> share_issue;
};

struct TranscriptRow {
  std::string id;
  std::string meeting_id;
  std::string transcript;
  std::string timestamp;
  std::optional<std::string> summary;
  std::optional<std::string> action_items;
  std::optional<std::string> key_points;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker;
  std::optional<double> speaker_conf;
};

struct SummaryProcessRow {
  std::string meeting_id;
  std::string status;
  UtcTime created_at;
  UtcTime updated_at;
  std::optional<std::string> error;
  std::optional<std::string> result;
  std::optional<UtcTime> start_time;
  std::optional<UtcTime> end_time;
  std::int64_t chunk_count = 0;
  double processing_time = 0.0;
  std::optional<std::string> metadata;
  std::optional<std::string> result_backup;
  std::optional<UtcTime> result_backup_timestamp;
};

// A speaker of a meeting; suggested_name is the display name of the suggested voiceprint, joined
// in by the reading query. A query of the first four columns leaves the last five absent.
struct MeetingSpeaker {
  std::string meeting_id;
  std::string speaker_key;
  std::optional<std::string> display_name;
  std::optional<std::string> voiceprint_id;
  std::optional<std::string> match_state;
  std::optional<std::string> suggested_voiceprint_id;
  std::optional<std::string> suggested_name;
  std::optional<double> suggested_score;
  std::optional<double> speech_seconds;
};

// Every key always present, absent values as null (and non-finite reals once written).
constexpr auto record_layout(std::type_identity<MeetingSpeaker>) {
  using S = MeetingSpeaker;
  return record<S>("MeetingSpeaker", field<&S::meeting_id>("meeting_id"), field<&S::speaker_key>("speaker_key"),
                   field<&S::display_name>("display_name"), field<&S::voiceprint_id>("voiceprint_id"),
                   field<&S::match_state>("match_state"),
                   field<&S::suggested_voiceprint_id>("suggested_voiceprint_id"),
                   field<&S::suggested_name>("suggested_name"), field<&S::suggested_score>("suggested_score"),
                   field<&S::speech_seconds>("speech_seconds"));
}

// A list reads on past a row it cannot decode: `read` runs for the statement's current row, and a
// DatabaseError of kind decode leaves that row out (false) with a warning in the log that names
// the list, the row's first column and the reason; one damaged row never hides the others. Any
// other error passes.
void log_unreadable_row(std::string_view list, const Statement& row, const DatabaseError& error);
template <class F>
bool read_list_row(std::string_view list, const Statement& row, F&& read) {
  try {
    read();
    return true;
  } catch (const DatabaseError& error) {
    if (error.kind() != ErrorKind::decode) throw;
    log_unreadable_row(list, row, error);
    return false;
  }
}

SettingsRow map_settings_row(const Statement& row);
TranscriptSettingsRow map_transcript_settings_row(const Statement& row);
MeetingRow map_meeting_row(const Statement& row);
TranscriptRow map_transcript_row(const Statement& row);
SummaryProcessRow map_summary_process_row(const Statement& row);
MeetingSpeaker map_meeting_speaker_row(const Statement& row);


// Reads one column of the current row by the rules above. For repositories whose queries return
// shapes of their own.
class RowReader {
 public:
  // What a field takes when the result has no column of its name.
  enum class IfMissing { fail, use_default };

  explicit RowReader(const Statement& row) : row_(row) {}

  std::string text(std::string_view column, IfMissing missing = IfMissing::fail) const;
  std::optional<std::string> optional_text(std::string_view column, IfMissing missing = IfMissing::fail) const;
  std::int64_t integer(std::string_view column, IfMissing missing = IfMissing::fail) const;
  std::optional<std::int64_t> optional_integer(std::string_view column, IfMissing missing = IfMissing::fail) const;
  double real(std::string_view column, IfMissing missing = IfMissing::fail) const;
  std::optional<double> optional_real(std::string_view column, IfMissing missing = IfMissing::fail) const;
  UtcTime time(std::string_view column) const;
  std::optional<UtcTime> optional_time(std::string_view column) const;

  // The same by position, for queries that name their columns: no look-up by name per row.
  // `column` is the name errors report.
  std::optional<std::string> optional_text_at(int index, std::string_view column) const;
  // The text read in place: valid until the statement moves on.
  std::optional<std::string_view> text_view_at(int index, std::string_view column) const;
  std::string text_at(int index, std::string_view column) const { return optional_text_at(index, column).value_or(""); }
  std::optional<std::int64_t> optional_integer_at(int index, std::string_view column) const;
  std::optional<double> optional_real_at(int index, std::string_view column) const;
  UtcTime time_at(int index, std::string_view column) const;

 private:
  // The column's index, none when it is missing and `missing` allows that.
  std::optional<int> find(std::string_view column, IfMissing missing) const;
  void expect(int index, std::string_view column, ValueType type) const;
  static void expect_type(ValueType found, std::string_view column, ValueType type);
  UtcTime decode_time(int index, std::string_view column) const;

  const Statement& row_;
};

}  // namespace tovrinax::database
