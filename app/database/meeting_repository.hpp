// A meeting's header, a meeting with its transcript segments as the pages and the summary features
// read them, and the record of the transcript text a summary run was given.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/rows.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

struct TranscriptEntry {
  std::string id;
  std::string text;
  std::string timestamp;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<double> duration;
  std::optional<std::string> speaker_key;
  std::optional<double> speaker_conf;
};

struct MeetingDetails {
  std::string id;
  std::string title;
  std::string created_at;  // stored time-stamp form
  std::string updated_at;
  std::vector<TranscriptEntry> transcripts;
};

// An absent optional of a segment writes no key.
constexpr auto record_layout(std::type_identity<TranscriptEntry>) {
  using E = TranscriptEntry;
  return record<E>("TranscriptEntry", field<&E::id>("id"), field<&E::text>("text"), field<&E::timestamp>("timestamp"),
                   field<&E::audio_start_time>("audio_start_time").omitted_when_absent(),
                   field<&E::audio_end_time>("audio_end_time").omitted_when_absent(),
                   field<&E::duration>("duration").omitted_when_absent(),
                   field<&E::speaker_key>("speaker_key").omitted_when_absent(),
                   field<&E::speaker_conf>("speaker_conf").omitted_when_absent());
}
constexpr auto record_layout(std::type_identity<MeetingDetails>) {
  using D = MeetingDetails;
  return record<D>("MeetingDetails", field<&D::id>("id"), field<&D::title>("title"),
                   field<&D::created_at>("created_at"), field<&D::updated_at>("updated_at"),
                   field<&D::transcripts>("transcripts"));
}

// A page of a meeting's segments with the number the meeting has and whether more follow.
struct MeetingTranscriptPage {
  std::vector<TranscriptEntry> transcripts;
  std::int64_t total_count = 0;
  bool has_more = false;
};
constexpr auto record_layout(std::type_identity<MeetingTranscriptPage>) {
  using P = MeetingTranscriptPage;
  return record<P>("MeetingTranscriptPage", field<&P::transcripts>("transcripts"),
                   field<&P::total_count>("total_count"), field<&P::has_more>("has_more"));
}

// id, title, created_at, updated_at and folder_path of the meeting, trashed or not. A blank id is
// refused ("meeting_id cannot be empty"); the id is otherwise used as given.
std::optional<MeetingRow> get_meeting_row(ConnectionPool& pool, std::string_view meeting_id);

// The meeting and its segments from one state of the database, segments by start time and then
// in the order they were saved. No such meeting: DatabaseError of kind row_not_found.
MeetingDetails get_meeting_with_transcripts(ConnectionPool& pool, std::string_view meeting_id);

// The same meeting written straight as the JSON text its record gives, its segments read in
// place: a long meeting is never held as values. The same errors.
void append_meeting_json(std::string& out, ConnectionPool& pool, std::string_view meeting_id);

// At most `limit` of a meeting's transcript segments after the first `offset`, in playback order.
struct TranscriptPage {
  std::string_view meeting_id;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

// The page of `get_transcript_page` written as its entries' JSON texts (as their records give
// them), separated by commas; answers how many it wrote.
std::int64_t append_transcript_page_json(std::string& out, Connection& connection, const TranscriptPage& page);

std::vector<TranscriptEntry> get_transcript_page(Connection& connection, const TranscriptPage& page);

// A meeting as the meeting list shows it; the texts point into the query's current row.
struct MeetingListRow {
  std::string_view id;
  std::string_view title;
  UtcTime created_at;
  std::int64_t share_level = 0;
  std::optional<std::string_view> synced_at;
  std::optional<std::string_view> server_meeting_id;
  std::optional<std::string_view> share_issue;
};

// Each meeting outside the trash in the order of its stored creation text, newest first (which is
// the order of the instants unless older time-stamp forms are mixed in), handed to `on_row` as it
// is read: nothing is copied. Throws DatabaseError.
void for_each_meeting_list_row(Connection& connection, const std::function<void(const MeetingListRow&)>& on_row);

// Whether every meeting outside the trash has its creation time as TEXT in the stored form: the
// list's stored order is then the order of the instants, equal instants in the order of their
// text, and the rows can go out as they are read. Answered from an index of the other forms.
bool meeting_times_in_stored_form(Connection& connection);

// Rows of the meeting list, their texts in one block: reading a row allocates nothing.
struct MeetingListRows {
  // A text of `texts`; a NULL has the size `absent`.
  struct Text {
    static constexpr std::uint32_t absent = UINT32_MAX;
    std::uint32_t begin = 0;
    std::uint32_t size = absent;
  };
  struct Row {
    Text id;
    Text title;
    Text created_at;  // as stored
    Text synced_at;
    Text server_meeting_id;
    Text share_issue;
    std::int64_t share_level = 0;
  };
  std::string texts;
  std::vector<Row> rows;

  std::string_view text(Text at) const { return at.size == Text::absent ? std::string_view() : view(at); }
  std::optional<std::string_view> optional_text(Text at) const {
    if (at.size == Text::absent) return std::nullopt;
    return view(at);
  }
  bool empty() const { return rows.empty(); }
  std::size_t size() const { return rows.size(); }
  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }

 private:
  std::string_view view(Text at) const { return std::string_view(texts.data() + at.begin, at.size); }
};

// The rows of `for_each_meeting_list_row` in the order the meetings were saved (`MeetingListOrder`
// then gives the list's order), a batch at a time, each creation time left as its stored TEXT.
// For a library where `meeting_times_in_stored_form` holds (a creation time of another type is a
// decode error). Reading the table as it lies and sorting in the program costs about half of what
// SQLite's sort of the same rows does, which spills them to temporary files.
class MeetingListScan {
 public:
  explicit MeetingListScan(Connection& connection);
  // Replaces `batch` with up to `max_rows` next rows, reusing its memory; empty once every row has
  // been read. Throws DatabaseError.
  void next(MeetingListRows& batch, std::size_t max_rows);

 private:
  Statement statement_;
  bool done_ = false;
};

// The list's order of rows met in the order they were saved: newest creation text first, equal
// texts in the order the meetings were saved, texts compared as bytes: the order of
// `for_each_meeting_list_row`, whose sort keeps rows of equal keys in the order it read them.
class MeetingListOrder {
 public:
  // The creation text of the next row.
  void add(std::string_view created_at);
  // Puts the rows added since the last call in order among themselves: a reader that calls it
  // after each batch leaves only a merge of the batches to `places`.
  void sort_added();
  // The rows added, by their places among them (from 0), in list order.
  std::vector<std::uint32_t> places();

 private:
  // A text's first bytes as numbers that compare as the bytes do, with its size: every creation
  // time in the stored form fits, so rows are put in order without looking at their texts again.
  struct Key {
    static constexpr std::size_t head_bytes = 32;
    std::uint64_t head[head_bytes / 8] = {};
    std::uint32_t size = 0;
    std::uint32_t place = 0;
  };
  bool before(const Key& a, const Key& b) const;
  std::string_view tail(const Key& key) const;

  std::vector<Key> keys_;
  // Where each sorted run of `keys_` ends.
  std::vector<std::size_t> run_ends_;
  // The bytes past the head of longer texts, and where each row's lie.
  std::string tails_;
  std::vector<std::size_t> tail_begins_;
};

struct TranscriptChunk {
  std::string meeting_id;
  std::string transcript_text;
  std::string model;
  std::string model_name;
  std::int32_t chunk_size = 0;
  std::int32_t overlap = 0;
};

// One row per meeting: a later call overwrites the earlier one, with the current time.
void save_transcript_chunk(ConnectionPool& pool, const TranscriptChunk& chunk);

}  // namespace tovrinax::database
