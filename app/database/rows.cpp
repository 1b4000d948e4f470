/*
 * Turns the current row of a query result into plain structs that own their strings. Each mapper
 * wraps the statement in a RowReader, which resolves a column name to an index, tests for NULL,
 * checks the storage class and only then takes the value. The required readers for text, integers
 * and reals sit on top of the optional ones and collapse an absent value to an empty one, while
 * times take a path of their own that accepts several storage classes. Errors leave as
 * DatabaseError; for list reads the logging function reports a row that failed to decode, using a
 * process-wide set to avoid repeats.
 */
#include "database/rows.hpp"

#include "core/log.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <set>

namespace tovrinax::database {

namespace {

// The views point at string literals, so they stay valid for as long as an error message needs
// them.
std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::integer: return "INTEGER";
    case ValueType::real: return "REAL";
    case ValueType::text: return "TEXT";
    case ValueType::blob: return "BLOB";
    case ValueType::null: return "NULL";
  }
  return "?";
}

using IfMissing = RowReader::IfMissing;
constexpr auto or_default = IfMissing::use_default;

}  // namespace

// With `fail` this never returns an empty optional, which is why the time readers dereference the
// result without testing it.
std::optional<int> RowReader::find(std::string_view column, IfMissing missing) const {
  if (auto index = row_.column_index(column)) return index;
  if (missing == IfMissing::use_default) return std::nullopt;
  // The kind is not decode, so read_list_row passes it on: a query lacking a column stops the list
  // instead of dropping its rows one by one.
  throw DatabaseError(ErrorKind::column_not_found, fmt::format("no column found for name: {}", column));
}

void RowReader::expect(int index, std::string_view column, ValueType type) const {
  expect_type(row_.column_type(index), column, type);
}

// The match is exact, with no conversion. Callers handle NULL first; otherwise a NULL text would
// fail here as "expected TEXT, found NULL".
void RowReader::expect_type(ValueType found, std::string_view column, ValueType type) {
  if (found != type)
    throw DatabaseError::decode(column, fmt::format("expected {}, found {}", type_name(type), type_name(found)));
}

std::optional<std::string_view> RowReader::text_view_at(int index, std::string_view column) const {
  auto value = row_.value(index);
  if (value.type == ValueType::null) return std::nullopt;
  expect_type(value.type, column, ValueType::text);
  return value.text;
}

std::optional<std::string> RowReader::optional_text_at(int index, std::string_view column) const {
  auto text = text_view_at(index, column);
  // Copies the text, because the view dies when the statement moves on.
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> RowReader::optional_text(std::string_view column, IfMissing missing) const {
  auto index = find(column, missing);
  if (!index) return std::nullopt;
  return optional_text_at(*index, column);
}

std::string RowReader::text(std::string_view column, IfMissing missing) const {
  // NULL and a permitted missing column both end as the empty string; use optional_text where
  // absence must stay distinct from stored empty text.
  return optional_text(column, missing).value_or(std::string());
}

std::optional<std::int64_t> RowReader::optional_integer_at(int index, std::string_view column) const {
  auto value = row_.value(index);
  if (value.type == ValueType::null) return std::nullopt;
  expect_type(value.type, column, ValueType::integer);
  return value.integer;
}

std::optional<std::int64_t> RowReader::optional_integer(std::string_view column, IfMissing missing) const {
  auto index = find(column, missing);
  if (!index) return std::nullopt;
  return optional_integer_at(*index, column);
}

std::int64_t RowReader::integer(std::string_view column, IfMissing missing) const {
  return optional_integer(column, missing).value_or(0);
}

// An integer is refused, not widened: a result value of 5 fails where 5.0 is read.
std::optional<double> RowReader::optional_real_at(int index, std::string_view column) const {
  if (row_.column_type(index) == ValueType::null) return std::nullopt;
  expect(index, column, ValueType::real);
  return row_.get<double>(index);
}

std::optional<double> RowReader::optional_real(std::string_view column, IfMissing missing) const {
  auto index = find(column, missing);
  if (!index) return std::nullopt;
  return optional_real_at(*index, column);
}

double RowReader::real(std::string_view column, IfMissing missing) const {
  return optional_real(column, missing).value_or(0.0);
}

// The storage class picks the interpretation: text is parsed as a time stamp, an integer counts
// Unix seconds (86400 is 1970-01-02 00:00 UTC), and a real is a Julian day (2440587.5 is
// 1970-01-01 00:00 UTC). NULL would land in the default branch, so callers deal with it
// beforehand.
UtcTime RowReader::decode_time(int index, std::string_view column) const {
  std::optional<UtcTime> time;
  switch (row_.column_type(index)) {
    case ValueType::text: time = parse_time_stamp(row_.text_view(index)); break;
    case ValueType::integer: time = time_from_unix_seconds(row_.get<std::int64_t>(index)); break;
    case ValueType::real: time = time_from_julian_day(row_.get<double>(index)); break;
    default:
      throw DatabaseError::decode(column, fmt::format("expected a time stamp, found {}", type_name(row_.column_type(index))));
  }
  // Reached with no value when the storage class was acceptable but its content did not convert.
  if (!time) throw DatabaseError::decode(column, "invalid date-time");
  return *time;
}

std::optional<UtcTime> RowReader::optional_time(std::string_view column) const {
  auto index = find(column, IfMissing::fail);
  if (row_.column_type(*index) == ValueType::null) return std::nullopt;
  return decode_time(*index, column);
}

// Unlike text and numbers, a required time has no empty value to fall back on, so NULL fails the
// read.
UtcTime RowReader::time_at(int index, std::string_view column) const {
  if (row_.column_type(index) == ValueType::null) throw DatabaseError::decode(column, "unexpected null");
  return decode_time(index, column);
}

UtcTime RowReader::time(std::string_view column) const {
  return time_at(*find(column, IfMissing::fail), column);
}

// Must run while the statement still stands on the failed row, as it does from the handler in
// read_list_row. The id is taken straight from the statement because a RowReader would throw again
// on a first column that is not text.
void log_unreadable_row(std::string_view list, const Statement& row, const DatabaseError& error) {
  // Named by its first column (the id in every list), as text whatever it holds.
  std::string key = row.column_count() > 0 ? std::string(row.text_view(0)) : std::string();
  // The shortened key also serves for the duplicate test, so ids of one list that share their
  // first 80 bytes count as one row.
  if (key.size() > 80) key.resize(80);
  // Each damaged row is logged once: a list is read again at every click.
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    // The inner scope releases the lock before the warning is written.
    std::lock_guard lock(mutex);
    // The size test comes first and bounds memory: once the set holds 10,001 entries, nothing more
    // is inserted or logged, new rows included. The reason is not part of the entry, so a row that
    // later fails differently stays silent.
    if (logged.size() > 10'000 || !logged.insert(fmt::format("{}\n{}", list, key)).second) return;
  }
  LOG_WARN("app_lib::database::repositories", "Left out a row of {} that cannot be read ({}): {}", list, key,
           error.what());
}

// Every column must be in the result. NULL becomes an empty string in the first four fields but
// stays absent in the others.
SettingsRow map_settings_row(const Statement& row) {
  RowReader r(row);
  // Designated initializers must follow the declaration order of the struct, and they are
  // evaluated in that order, so the first unreadable column is the one reported.
  return SettingsRow{
      .id = r.text("id"),
      .provider = r.text("provider"),
      .model = r.text("model"),
      .whisperModel = r.text("whisperModel"),
      .groqApiKey = r.optional_text("groqApiKey"),
      .openaiApiKey = r.optional_text("openaiApiKey"),
      .anthropicApiKey = r.optional_text("anthropicApiKey"),
      .ollamaApiKey = r.optional_text("ollamaApiKey"),
      .openRouterApiKey = r.optional_text("openRouterApiKey"),
      .ollamaEndpoint = r.optional_text("ollamaEndpoint"),
      .customOpenAIConfig = r.optional_text("customOpenAIConfig"),
  };
}

TranscriptSettingsRow map_transcript_settings_row(const Statement& row) {
  RowReader r(row);
  return TranscriptSettingsRow{
      .id = r.text("id"),
      .provider = r.text("provider"),
      .model = r.text("model"),
      .whisperApiKey = r.optional_text("whisperApiKey"),
      .deepgramApiKey = r.optional_text("deepgramApiKey"),
      .elevenLabsApiKey = r.optional_text("elevenLabsApiKey"),
      .groqApiKey = r.optional_text("groqApiKey"),
      .openaiApiKey = r.optional_text("openaiApiKey"),
  };
}

// A NULL in either time fails the whole row. `or_default` covers only a missing column: a
// share_level holding text still fails, while NULL or no column gives 0.
MeetingRow map_meeting_row(const Statement& row) {
  RowReader r(row);
  return MeetingRow{
      .id = r.text("id"),
      .title = r.text("title"),
      .created_at = {r.time("created_at")},
      .updated_at = {r.time("updated_at")},
      .folder_path = r.optional_text("folder_path"),
      .share_level = r.integer("share_level", or_default),
      .synced_at = r.optional_text("synced_at", or_default),
      .server_meeting_id = r.optional_text("server_meeting_id", or_default),
      .share_issue = r.optional_text("share_issue", or_default),
  };
}

// `timestamp` is taken as plain text and never parsed, so its format is not checked here. Only
// speaker_conf may be missing from the query.
TranscriptRow map_transcript_row(const Statement& row) {
  RowReader r(row);
  return TranscriptRow{
      .id = r.text("id"),
      .meeting_id = r.text("meeting_id"),
      .transcript = r.text("transcript"),
      .timestamp = r.text("timestamp"),
      .summary = r.optional_text("summary"),
      .action_items = r.optional_text("action_items"),
      .key_points = r.optional_text("key_points"),
      .audio_start_time = r.optional_real("audio_start_time"),
      .audio_end_time = r.optional_real("audio_end_time"),
      .duration = r.optional_real("duration"),
      .speaker = r.optional_text("speaker"),
      .speaker_conf = r.optional_real("speaker_conf", or_default),
  };
}

// The three optional times may be NULL, but their columns must be present, since optional_time has
// no default mode. A NULL chunk_count or processing_time reads as zero, indistinguishable from a
// stored zero.
SummaryProcessRow map_summary_process_row(const Statement& row) {
  RowReader r(row);
  return SummaryProcessRow{
      .meeting_id = r.text("meeting_id"),
      .status = r.text("status"),
      .created_at = r.time("created_at"),
      .updated_at = r.time("updated_at"),
      .error = r.optional_text("error"),
      .result = r.optional_text("result"),
      .start_time = r.optional_time("start_time"),
      .end_time = r.optional_time("end_time"),
      .chunk_count = r.integer("chunk_count"),
      .processing_time = r.real("processing_time"),
      .metadata = r.optional_text("metadata"),
      .result_backup = r.optional_text("result_backup"),
      .result_backup_timestamp = r.optional_time("result_backup_timestamp"),
  };
}

// The last five fields are absent both for a missing column and for NULL, so the result does not
// show which query shape produced it.
MeetingSpeaker map_meeting_speaker_row(const Statement& row) {
  RowReader r(row);
  return MeetingSpeaker{
      .meeting_id = r.text("meeting_id"),
      .speaker_key = r.text("speaker_key"),
      .display_name = r.optional_text("display_name"),
      .voiceprint_id = r.optional_text("voiceprint_id"),
      .match_state = r.optional_text("match_state", or_default),
      .suggested_voiceprint_id = r.optional_text("suggested_voiceprint_id", or_default),
      .suggested_name = r.optional_text("suggested_name", or_default),
      .suggested_score = r.optional_real("suggested_score", or_default),
      .speech_seconds = r.optional_real("speech_seconds", or_default),
  };
}

}  // namespace tovrinax::database
