// How a meeting becomes chunks, the retrieval units of search: transcript segments grouped by
// length, time and gaps; summary and notes cut at paragraphs and sentence ends; and the readable
// text of a stored summary result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class Connection;
class Statement;
}

namespace tovrinax::meeting_search {

// Where one transcript row stands in its chunk's text, and when it was said.
struct SegmentSpan {
  std::size_t first_char = 0;  // the character of the chunk's text its line starts at
  std::optional<double> start;
  std::optional<double> end;
  bool operator==(const SegmentSpan&) const = default;
};

struct SearchChunk {
  std::string kind;  // "transcript", "summary", "notes" or "live_notes"
  std::string text;
  std::optional<double> start_time;  // seconds; transcript chunks only
  std::optional<double> end_time;
  std::vector<std::string> segment_ids;  // the transcript rows of the chunk
  std::vector<SegmentSpan> segment_spans;  // one per row, in the same order
};

// The spans as stored with a chunk: [[first_char, start, end], …], absent times as null; none
// for a chunk without rows. Reading gives an empty list for anything else than that form.
std::optional<std::string> segment_spans_json(const std::vector<SegmentSpan>& spans);
std::vector<SegmentSpan> read_segment_spans(const std::optional<std::string>& stored);

// One transcript row as the chunker reads it.
struct IndexSegment {
  std::string id;
  std::string transcript;
  std::optional<double> audio_start_time;
  std::optional<double> audio_end_time;
  std::optional<std::string> display_name;
};

// The current row of a transcript statement whose columns are, by position: id, transcript,
// audio_start_time, audio_end_time, speaker name.
IndexSegment read_transcript_segment(const database::Statement& row);

// Transcript chunks: at most 240 characters (unless one segment's line is longer), at most 90 s
// from the chunk's start, and a new chunk after a pause of more than 20 s.
std::vector<SearchChunk> chunk_transcript_segments(const std::vector<IndexSegment>& segments);

// Chunks of `kind` cut from `text`: paragraphs (split at "\n\n") joined while within `max_chars`,
// longer paragraphs cut at sentence ends.
std::vector<SearchChunk> chunk_text(std::string_view kind, std::string_view text, std::size_t max_chars);

// The readable text of a stored summary result: plain text as it is, the "markdown" member of
// JSON, or else the JSON's readable strings joined by blank lines; none when that is blank.
std::optional<std::string> summary_result_markdown(std::string_view result);

// The readable text of the summary a meeting has, from its summary record's status and result: a
// finished run's, or the earlier summary that a regeneration which failed or was stopped put back
// (the page shows it, with the failure beside it); none while a run is under way.
std::optional<std::string> kept_summary_markdown(std::string_view status, const std::optional<std::string>& result);
// The same, read from the meeting's summary record; none without a record. A failed read throws.
std::optional<std::string> read_kept_summary(database::Connection& connection, std::string_view meeting_id);

}  // namespace tovrinax::meeting_search
