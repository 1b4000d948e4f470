#include "database/meeting_repository.hpp"

#include "core/log.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tovrinax::database {

namespace {

constexpr std::string_view meeting_header_sql =
    "SELECT id, title, created_at, updated_at, folder_path FROM meetings WHERE id = ?";

// What a page shows of a segment, named so that each row is read by position.
constexpr std::string_view entry_columns =
    "id, transcript, timestamp, audio_start_time, audio_end_time, duration, speaker, speaker_conf";

// A meeting's segments by start time, then as saved; a page of them in playback order.
const std::string meeting_segments_sql =
    "SELECT " + std::string(entry_columns) + " FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time, rowid";
const std::string transcript_page_sql = "SELECT " + std::string(entry_columns) +
                                        " FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time ASC, rowid ASC "
                                        "LIMIT ? OFFSET ?";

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

template <class T>
void put_optional(std::string& out, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  out += ",\"";
  out += key;
  out += "\":";
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, *value);
  } else {
    tovrinax::append_json(out, Json(*value));
  }
}

}  // namespace

std::optional<MeetingRow> get_meeting_row(ConnectionPool& pool, std::string_view meeting_id) {
  require_meeting_id(meeting_id);
  auto connection = pool.acquire();
  auto row = connection->query(meeting_header_sql, meeting_id);
  if (!row.step()) return std::nullopt;
  return map_meeting_row(row);
}

namespace {

// The meeting's header read in `transaction`; no such meeting ends it and throws row_not_found.
MeetingRow read_meeting_header(Connection& connection, Transaction& transaction, std::string_view meeting_id) {
  auto row = connection.query(meeting_header_sql, meeting_id);
  if (!row.step()) {
    row.reset();
    transaction.commit();
    throw DatabaseError::row_not_found();
  }
  return map_meeting_row(row);
}

}  // namespace

MeetingDetails get_meeting_with_transcripts(ConnectionPool& pool, std::string_view meeting_id) {
  require_meeting_id(meeting_id);
  auto connection = pool.acquire();
  Transaction transaction(*connection);
  auto meeting = read_meeting_header(*connection, transaction, meeting_id);
  MeetingDetails details{.id = meeting.id,
                         .title = meeting.title,
                         .created_at = format_time_stamp(meeting.created_at.time),
                         .updated_at = format_time_stamp(meeting.updated_at.time),
                         .transcripts = {}};
  {
    auto row = connection->query(meeting_segments_sql, meeting.id);
    while (row.step()) read_list_row("transcripts", row, [&] { details.transcripts.push_back(read_entry(row)); });
  }
  transaction.commit();
  return details;
}

namespace {

// The segment of the statement's current row as its record writes it, read in place.
void append_entry_json(std::string& out, const Statement& row) {
  RowReader r(row);
  out += R"({"id":)";
  append_json_string(out, r.text_view_at(0, "id").value_or(""));
  out += R"(,"text":)";
  append_json_string(out, r.text_view_at(1, "transcript").value_or(""));
  out += R"(,"timestamp":)";
  append_json_string(out, r.text_view_at(2, "timestamp").value_or(""));
  put_optional(out, "audio_start_time", r.optional_real_at(3, "audio_start_time"));
  put_optional(out, "audio_end_time", r.optional_real_at(4, "audio_end_time"));
  put_optional(out, "duration", r.optional_real_at(5, "duration"));
  if (auto speaker = r.text_view_at(6, "speaker")) {
    out += R"(,"speaker_key":)";
    append_json_string(out, *speaker);
  }
  put_optional(out, "speaker_conf", r.optional_real_at(7, "speaker_conf"));
  out += '}';
}

}  // namespace

void append_meeting_json(std::string& out, ConnectionPool& pool, std::string_view meeting_id) {
  require_meeting_id(meeting_id);
  auto connection = pool.acquire();
  Transaction transaction(*connection);
  auto meeting = read_meeting_header(*connection, transaction, meeting_id);
  out += R"({"id":)";
  append_json_string(out, meeting.id);
  out += R"(,"title":)";
  append_json_string(out, meeting.title);
  out += R"(,"created_at":")";
  append_time_stamp(out, meeting.created_at.time);
  out += R"(","updated_at":")";
  append_time_stamp(out, meeting.updated_at.time);
  out += R"(","transcripts":[)";
  {
    auto row = connection->query(meeting_segments_sql, meeting.id);
    bool first = true;
    while (row.step()) {
      auto start = out.size();
      if (!first) out += ',';
      if (read_list_row("transcripts", row, [&] { append_entry_json(out, row); })) first = false;
      else out.resize(start);
    }
  }
  out += "]}";
  transaction.commit();
}

std::int64_t append_transcript_page_json(std::string& out, Connection& connection, const TranscriptPage& page) {
  auto row = connection.query(transcript_page_sql, page.meeting_id, page.limit, page.offset);
  std::int64_t count = 0;
  while (row.step()) {
    auto start = out.size();
    if (count) out += ',';
    if (read_list_row("transcripts", row, [&] { append_entry_json(out, row); })) ++count;
    else out.resize(start);
  }
  return count;
}

std::vector<TranscriptEntry> get_transcript_page(Connection& connection, const TranscriptPage& page) {
  // Playback order; segments that start together keep the order they were saved in.
  auto row = connection.query(transcript_page_sql, page.meeting_id, page.limit, page.offset);
  std::vector<TranscriptEntry> entries;
  while (row.step()) read_list_row("transcripts", row, [&] { entries.push_back(read_entry(row)); });
  return entries;
}

namespace {

// Meetings saved at the same instant in the order they were saved, as the scan below puts them:
// the index of the list by time and id would otherwise give them by id.
constexpr std::string_view meeting_list_sql =
    "SELECT id, title, created_at, share_level, synced_at, server_meeting_id, share_issue "
    "FROM meetings WHERE deleted_at IS NULL ORDER BY created_at DESC, rowid";

// The same rows straight from the table, in the order the meetings were saved.
constexpr std::string_view meeting_list_scan_sql =
    "SELECT id, title, created_at, share_level, synced_at, server_meeting_id, share_issue "
    "FROM meetings NOT INDEXED WHERE deleted_at IS NULL ORDER BY rowid";

}  // namespace

bool meeting_times_in_stored_form(Connection& connection) {
  // The condition of the index's rows, word for word, so that the index answers.
  auto row = connection.query(
      "SELECT EXISTS (SELECT 1 FROM meetings INDEXED BY idx_meetings_other_time_forms WHERE "
      "(typeof(created_at) <> 'text' OR NOT ("
      "created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]+00:00' "
      "OR created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]+00:00' "
      "OR created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][0-9][0-9][0-9]+00:00' "
      "OR created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]+00:00'"
      ")) AND deleted_at IS NULL)");
  row.step();
  return row.get<std::int64_t>(0) == 0;
}

MeetingListScan::MeetingListScan(Connection& connection) : statement_(connection.prepare(meeting_list_scan_sql)) {}

void MeetingListScan::next(MeetingListRows& batch, std::size_t max_rows) {
  batch.texts.clear();
  batch.rows.clear();
  RowReader r(statement_);
  auto keep = [&](std::optional<std::string_view> text) {
    MeetingListRows::Text at;
    if (!text) return at;
    if (batch.texts.size() + text->size() >= MeetingListRows::Text::absent)
      throw DatabaseError::invalid_data("a meeting of the list is too large to read");
    at.begin = static_cast<std::uint32_t>(batch.texts.size());
    at.size = static_cast<std::uint32_t>(text->size());
    batch.texts.append(*text);
    return at;
  };
  while (batch.rows.size() < max_rows && !done_) {
    if (!statement_.step()) {
      done_ = true;
      break;
    }
    auto texts_before = batch.texts.size();
    bool read = read_list_row("meetings", statement_, [&] {
      auto created = r.text_view_at(2, "created_at");
      if (!created) throw DatabaseError::decode("created_at", "unexpected null");
      batch.rows.push_back({.id = keep(r.text_view_at(0, "id").value_or("")),
                            .title = keep(r.text_view_at(1, "title").value_or("")),
                            .created_at = keep(*created),
                            .synced_at = keep(r.text_view_at(4, "synced_at")),
                            .server_meeting_id = keep(r.text_view_at(5, "server_meeting_id")),
                            .share_issue = keep(r.text_view_at(6, "share_issue")),
                            .share_level = r.optional_integer_at(3, "share_level").value_or(0)});
    });
    if (!read) batch.texts.resize(texts_before);
  }
}

void MeetingListOrder::add(std::string_view created_at) {
  Key key{.size = static_cast<std::uint32_t>(std::min<std::size_t>(created_at.size(), UINT32_MAX)),
          .place = static_cast<std::uint32_t>(keys_.size())};
  unsigned char bytes[Key::head_bytes] = {};
  std::memcpy(bytes, created_at.data(), std::min(created_at.size(), sizeof bytes));
  for (std::size_t i = 0; i < std::size(key.head); ++i) {
    std::memcpy(&key.head[i], bytes + 8 * i, 8);
    if constexpr (std::endian::native == std::endian::little) key.head[i] = std::byteswap(key.head[i]);
  }
  keys_.push_back(key);
  tail_begins_.push_back(tails_.size());
  if (created_at.size() > Key::head_bytes) tails_.append(created_at.substr(Key::head_bytes));
}

std::string_view MeetingListOrder::tail(const Key& key) const {
  auto begin = tail_begins_[key.place];
  auto end = key.place + 1 < tail_begins_.size() ? tail_begins_[key.place + 1] : tails_.size();
  return std::string_view(tails_).substr(begin, end - begin);
}

bool MeetingListOrder::before(const Key& a, const Key& b) const {
  // Newest first, word by word: comparing the words as one array takes twice as long. A shorter
  // text is padded with zero bytes: of two texts that agree so far, the longer is the greater, as
  // in a comparison of the bytes.
  for (std::size_t i = 0; i < std::size(a.head); ++i)
    if (a.head[i] != b.head[i]) return a.head[i] > b.head[i];
  if (a.size > Key::head_bytes && b.size > Key::head_bytes) {
    auto order = tail(a) <=> tail(b);
    if (order != 0) return order > 0;
  } else if (a.size != b.size) {
    return a.size > b.size;
  }
  return a.place < b.place;
}

void MeetingListOrder::sort_added() {
  auto begin = run_ends_.empty() ? 0 : run_ends_.back();
  if (begin == keys_.size()) return;
  std::sort(keys_.begin() + static_cast<std::ptrdiff_t>(begin), keys_.end(),
            [&](const Key& a, const Key& b) { return before(a, b); });
  run_ends_.push_back(keys_.size());
}

std::vector<std::uint32_t> MeetingListOrder::places() {
  sort_added();
  // The sorted runs merged: the next place is always the first of some run's rest.
  struct Cursor {
    std::size_t at;
    std::size_t end;
  };
  std::vector<Cursor> heap;
  for (std::size_t i = 0, begin = 0; i < run_ends_.size(); begin = run_ends_[i++]) heap.push_back({begin, run_ends_[i]});
  // A heap puts its greatest first: the cursor whose key comes last in the list is the "least".
  auto later = [&](const Cursor& a, const Cursor& b) { return before(keys_[b.at], keys_[a.at]); };
  std::make_heap(heap.begin(), heap.end(), later);
  std::vector<std::uint32_t> places;
  places.reserve(keys_.size());
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    auto& next = heap.back();
    places.push_back(keys_[next.at].place);
    if (++next.at == next.end) {
      heap.pop_back();
    } else {
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  return places;
}

void for_each_meeting_list_row(Connection& connection, const std::function<void(const MeetingListRow&)>& on_row) {
  auto row = connection.query(meeting_list_sql);
  RowReader r(row);
  MeetingListRow entry;
  while (row.step()) {
    bool read = read_list_row("meetings", row, [&] {
      entry.id = r.text_view_at(0, "id").value_or("");
      entry.title = r.text_view_at(1, "title").value_or("");
      entry.created_at = r.time_at(2, "created_at");
      entry.share_level = r.optional_integer_at(3, "share_level").value_or(0);
      entry.synced_at = r.text_view_at(4, "synced_at");
      entry.server_meeting_id = r.text_view_at(5, "server_meeting_id");
      entry.share_issue = r.text_view_at(6, "share_issue");
    });
    if (read) on_row(entry);
  }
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
