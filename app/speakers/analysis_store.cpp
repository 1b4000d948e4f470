/*
 * Writes the result of a speaker analysis into a meeting's tables and can take it back out.
 * Storing runs in one transaction: lines cut by an earlier run are rejoined, lines are cut again
 * at the new turns, each span gets a cluster, the speaker rows are replaced, and then the
 * transcript lines and the run record are written. Speaker rows come before the line labels
 * because they decide the keys, such as "system:2", that the lines receive. The value a line had
 * before labelling stays in speaker_origin, which both a repeated analysis and the reset depend
 * on.
 */
#include "speakers/analysis_store.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "text/failure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

namespace tovrinax::speakers {
constexpr std::string_view analysis_store_log = "app_lib::speakers::analysis_store";

using database::Connection;
using database::DatabaseError;

// Takes the part before the first colon: "mic:unknown" gives "mic". Without a colon the whole text
// is the family, so "system" stays "system".
std::string origin_family(std::string_view origin) { return std::string(origin.substr(0, origin.find(':'))); }

// A meeting without a mode counts as not in person. System audio is analysed only outside
// in-person meetings, "mic:unknown" only within them and "unknown" in both; other origins,
// including numbered keys such as "mic:1", are left alone.
bool is_diarizable_origin(const std::optional<std::string>& meeting_mode, std::string_view origin) {
  bool in_person = meeting_mode && *meeting_mode == "in_person";
  if (origin == "unknown") return true;
  if (origin == "system") return !in_person;
  if (origin == "mic:unknown") return in_person;
  return false;
}

// Collects the lines with an edit or with a correction that was not reverted. Such lines may still
// get a speaker, but they are neither cut nor merged, so their text and id stay as they are.
std::unordered_set<std::string> load_protected_transcript_ids(Connection& connection, std::string_view meeting_id) {
  auto rows = connection.query(
      "SELECT transcript_id FROM transcript_edits WHERE meeting_id = ?1 "
      "UNION SELECT transcript_id FROM transcript_corrections WHERE meeting_id = ?1 AND reverted = 0",
      meeting_id);
  std::unordered_set<std::string> ids;
  while (rows.step()) ids.insert(rows.get<std::string>(0));
  return ids;
}

// The first piece stays in the existing row, which keeps its id; each further piece becomes a new
// row. Needs at least one piece, since the front is read unconditionally. The returned spans
// follow the order of the pieces.
std::vector<LineSpan> write_split_pieces(Connection& connection, std::string_view line_id,
                                         const std::vector<LinePiece>& pieces) {
  std::vector<std::string> columns;
  {
    // The columns are read from the table itself, so a column not named below is copied unchanged
    // into each new row.
    auto names = connection.query("SELECT name FROM pragma_table_info('transcripts')");
    while (names.step()) columns.push_back(names.get<std::string>(0));
  }
  std::string column_list, expressions;
  // Builds two parallel lists, column names and the expression that fills each. A piece of a line
  // that is itself a piece points to the original root through split_from, not to its direct
  // parent, so all pieces of one line share one root for rejoining.
  for (const auto& name : columns) {
    if (!column_list.empty()) column_list.append(", "), expressions.append(", ");
    column_list.append(fmt::format("\"{}\"", name));
    if (name == "id") expressions.append("?1");
    else if (name == "transcript") expressions.append("?2");
    else if (name == "audio_start_time") expressions.append("?3");
    else if (name == "audio_end_time") expressions.append("?4");
    else if (name == "duration") expressions.append("?4 - ?3");
    else if (name == "split_from") expressions.append("COALESCE(split_from, id)");
    else expressions.append(fmt::format("\"{}\"", name));
  }
  // The parameters are numbered because start and end are each used twice, once as a time and once
  // for the duration.
  std::string insert =
      fmt::format("INSERT INTO transcripts ({}) SELECT {} FROM transcripts WHERE id = ?5", column_list, expressions);
  std::vector<LineSpan> spans{{std::string(line_id), pieces.front().start, pieces.front().end}};
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::string id = fmt::format("transcript-{}", new_uuid_v4());
    try {
      connection.execute(insert, id, pieces[i].text, pieces[i].start, pieces[i].end, line_id);
    } catch (const DatabaseError& error) {
      // The piece number is added to the message, while the error kind and SQLite code are passed
      // on for callers that examine them.
      throw DatabaseError(error.kind(), fmt::format("split piece {}: {}", i, error.what()), error.sqlite_code());
    }
    spans.push_back({id, pieces[i].start, pieces[i].end});
  }
  // The start does not change, so the duration follows from the new end, which is bound twice.
  connection.execute(
      "UPDATE transcripts SET transcript = ?, audio_end_time = ?, duration = ? - audio_start_time WHERE id = ?",
      pieces.front().text, pieces.front().end, pieces.front().end, line_id);
  return spans;
}

// Reverses earlier cuts by merging neighbouring pieces of the same root into the earliest one.
// Pieces at 0–4 s, 4–7 s and 7–9 s become one row of 0–9 s; if the middle one is protected, all
// three stay apart.
void rejoin_split_segments(Connection& connection, std::string_view meeting_id) {
  struct PieceRow {
    std::string id, root, text;
    std::optional<double> start, end;
    std::optional<std::string> origin;
    std::optional<std::int64_t> part_index;
  };
  std::vector<PieceRow> rows;
  {
    // The inner query finds the roots that have pieces, and COALESCE brings in the root row
    // itself. The order by root and start puts pieces that belong together next to each other. The
    // origin is compared instead of the current speaker, because pieces given to different
    // speakers must still rejoin.
    auto query = connection.query(
        "SELECT id, COALESCE(split_from, id) AS root, transcript, audio_start_time, audio_end_time, "
        "COALESCE(speaker_origin, speaker) AS origin, part_index FROM transcripts "
        "WHERE meeting_id = ?1 AND COALESCE(split_from, id) IN "
        "(SELECT split_from FROM transcripts WHERE meeting_id = ?1 AND split_from IS NOT NULL) "
        "ORDER BY root, audio_start_time",
        meeting_id);
    // All rows are read before any is changed, and the query goes out of scope first, so the
    // updates and deletes below do not disturb a running read of the same table.
    while (query.step())
      rows.push_back({query.get<std::string>(0), query.get<std::string>(1), query.get<std::string>(2),
                      query.get<std::optional<double>>(3), query.get<std::optional<double>>(4),
                      query.get<std::optional<std::string>>(5), query.get<std::optional<std::int64_t>>(6)});
  }
  if (rows.empty()) return;
  auto protected_ids = load_protected_transcript_ids(connection, meeting_id);
  // The row that currently absorbs its successors. Rows that cannot join it take its place.
  std::optional<PieceRow> open;
  for (auto& row : rows) {
    // Both rows must be unprotected and the times must meet within 0.05 s. A missing end or start
    // prevents the merge.
    bool joins = open && open->root == row.root && open->origin == row.origin && open->part_index == row.part_index &&
                 !protected_ids.count(open->id) && !protected_ids.count(row.id) && open->end && row.start &&
                 std::abs(*row.start - *open->end) <= 0.05;
    if (!joins) {
      // The row is moved from here, so it must not be read again in this pass.
      open = std::move(row);
      continue;
    }
    // Nothing is put between the two texts, so any space has to be part of a piece already.
    open->text.append(row.text);
    open->end = row.end;
    connection.execute(
        "UPDATE transcripts SET transcript = ?, audio_end_time = ?, duration = ? - audio_start_time WHERE id = ?",
        open->text, open->end, open->end, open->id);
    connection.execute("DELETE FROM transcripts WHERE id = ?", row.id);
  }
}

namespace {

// N of "family:N" (digits, one optional '+', at most 2^32 - 1).
std::optional<std::uint32_t> parse_speaker_index(std::string_view key, std::string_view family) {
  // The size test comes before the index, so the character after the family exists. The colon test
  // keeps the family "mic" from matching a longer word that begins the same way.
  if (!key.starts_with(family) || key.size() <= family.size() || key[family.size()] != ':') return std::nullopt;
  std::string_view rest = key.substr(family.size() + 1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit number cannot overflow however long the text is.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A name that is missing or consists of white space counts as no name, so its loss is not
// reported.
bool is_blank(const std::optional<std::string>& name) {
  if (!name) return true;
  return meeting_search::trim_white_space(meeting_search::decode_utf8(*name)).empty();
}

struct SpeakerRows {
  // Maps family and cluster to the speaker key. The family is part of the lookup because one
  // cluster can occur in both system and microphone lines and then gets a row in each family.
  std::map<std::pair<std::string, std::uint32_t>, std::string> keys;
  std::uint64_t written = 0;
  std::vector<std::string> dropped_names;
};

// Returns null for a cluster that appears in the turns but has no entry of its own; its speaker
// row is then written without centroid and seconds.
const DiarizationCluster* cluster_entry(const std::vector<DiarizationCluster>& clusters, std::uint32_t id) {
  for (const auto& cluster : clusters)
    if (cluster.id == id) return &cluster;
  return nullptr;
}

// Replaces the meeting's speaker rows while carrying names and voiceprint links over to speakers
// recognised again. It reads the old rows, plans the new ones family by family, and only then
// deletes and inserts. Every label id must be present in origins, as the lookup throws otherwise.
SpeakerRows write_speaker_rows(Connection& connection, const DiarizationRunData& data,
                               const std::unordered_map<std::string, std::string>& origins,
                               const std::vector<LineLabel>& labels) {
  struct OldRow {
    std::string key;
    std::optional<std::string> display_name, voiceprint_id, match_state, suggested_voiceprint_id;
    std::optional<double> suggested_score;
    std::optional<Embedding> centroid;
  };
  // Filled completely before the planning starts and not changed afterwards, because the plans
  // keep pointers into it.
  std::vector<OldRow> old_rows;
  {
    auto query = connection.query(
        "SELECT speaker_key, display_name, voiceprint_id, centroid, match_state, suggested_voiceprint_id, "
        "suggested_score FROM speakers WHERE meeting_id = ?",
        data.meeting_id);
    while (query.step()) {
      OldRow row{query.get<std::string>(0),
                 query.get<std::optional<std::string>>(1),
                 query.get<std::optional<std::string>>(2),
                 query.get<std::optional<std::string>>(4),
                 query.get<std::optional<std::string>>(5),
                 query.get<std::optional<double>>(6),
                 std::nullopt};
      if (auto blob = query.get<std::optional<database::Blob>>(3)) row.centroid = decode_embedding(*blob);
      old_rows.push_back(std::move(row));
    }
  }
  // Families come from all analysed lines, labelled or not, so a family in which no cluster was
  // found this time still loses its old speakers.
  std::set<std::string> families, origin_set;
  for (const auto& [id, origin] : origins) families.insert(origin_family(origin)), origin_set.insert(origin);

  struct Plan {
    std::string key;
    std::uint32_t cluster;
    const OldRow* from;
  };
  SpeakerRows result;
  std::vector<Plan> plans;
  std::vector<std::string> delete_keys, sample_keys;
  for (const auto& family : families) {
    // The set gives ascending order, and the two loops over it below must visit the clusters in
    // the same order, as centroids and numbers are matched by position.
    std::set<std::uint32_t> clusters;
    for (const auto& label : labels)
      if (label.cluster && origin_family(origins.at(label.id)) == family) clusters.insert(*label.cluster);
    std::vector<const OldRow*> old_speakers;
    std::vector<EarlierSpeaker> earlier;
    for (const auto& row : old_rows)
      if (auto n = parse_speaker_index(row.key, family)) {
        // Both lists grow together, so an index into earlier also finds the old row.
        old_speakers.push_back(&row);
        earlier.push_back({*n, row.centroid});
      }
    std::vector<std::optional<Embedding>> centroids;
    for (auto cluster : clusters) {
      const auto* entry = cluster_entry(data.clusters, cluster);
      centroids.push_back(entry ? entry->centroid : std::nullopt);
    }
    // Yields one entry per cluster: the number to use and, if an earlier speaker continues, that
    // speaker's index.
    auto numbers = carry_over_speaker_numbers(earlier, centroids);
    std::vector<bool> continued(old_speakers.size(), false);
    std::size_t index = 0;
    for (auto cluster : clusters) {
      const auto& carried = numbers[index++];
      std::string key = fmt::format("{}:{}", family, carried.number);
      const OldRow* from = nullptr;
      if (carried.continues) from = old_speakers[*carried.continues], continued[*carried.continues] = true;
      result.keys[{family, cluster}] = key;
      plans.push_back({key, cluster, from});
    }
    for (std::size_t i = 0; i < old_speakers.size(); ++i) {
      // Continued speakers are deleted too, as their data is written again from the old row. Only
      // those not continued also lose their voiceprint samples and have their names reported as
      // dropped.
      delete_keys.push_back(old_speakers[i]->key);
      if (continued[i]) continue;
      sample_keys.push_back(old_speakers[i]->key);
      if (!is_blank(old_speakers[i]->display_name)) result.dropped_names.push_back(*old_speakers[i]->display_name);
    }
  }
  // Removes rows keyed by a bare origin such as "system" or "mic:unknown", which stood for the
  // whole channel. They carry no number, so the loop above did not collect them.
  for (const auto& origin : origin_set)
    for (const auto& row : old_rows)
      if (row.key == origin) {
        delete_keys.push_back(row.key);
        sample_keys.push_back(row.key);
        if (!is_blank(row.display_name)) result.dropped_names.push_back(*row.display_name);
      }
  // Deleting has to precede inserting: a new speaker may reuse the key of an old one, and its
  // fresh row would otherwise be removed.
  for (const auto& key : delete_keys)
    connection.execute("DELETE FROM speakers WHERE meeting_id = ? AND speaker_key = ?", data.meeting_id, key);
  for (const auto& key : sample_keys)
    connection.execute("DELETE FROM voiceprint_samples WHERE source_meeting_id = ? AND source_speaker_key = ?",
                       data.meeting_id, key);
  for (const auto& plan : plans) {
    const auto* entry = cluster_entry(data.clusters, plan.cluster);
    std::optional<database::Blob> centroid;
    if (entry && entry->centroid) centroid = encode_embedding(*entry->centroid);
    std::optional<double> seconds;
    if (entry) seconds = entry->speech_seconds;
    // Reads one text column from the continued speaker, or gives null for a new one.
    auto carried = [&](auto member) -> std::optional<std::string> { return plan.from ? plan.from->*member : std::nullopt; };
    // On an existing key every listed column is overwritten, nulls included, so nothing from the
    // former speaker lingers.
    connection.execute(
        "INSERT INTO speakers (meeting_id, speaker_key, display_name, voiceprint_id, centroid, embedding_model, "
        "speech_seconds, match_state, suggested_voiceprint_id, suggested_score) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(meeting_id, speaker_key) DO UPDATE SET display_name = excluded.display_name, "
        "voiceprint_id = excluded.voiceprint_id, centroid = excluded.centroid, "
        "embedding_model = excluded.embedding_model, speech_seconds = excluded.speech_seconds, "
        "match_state = excluded.match_state, suggested_voiceprint_id = excluded.suggested_voiceprint_id, "
        "suggested_score = excluded.suggested_score, updated_at = CURRENT_TIMESTAMP",
        data.meeting_id, plan.key, carried(&OldRow::display_name), carried(&OldRow::voiceprint_id), centroid,
        data.embedding_model, seconds, carried(&OldRow::match_state), carried(&OldRow::suggested_voiceprint_id),
        plan.from ? plan.from->suggested_score : std::nullopt);
  }
  result.written = plans.size();
  return result;
}

}  // namespace

// Makes many dependent changes without a transaction of its own, so the caller must hold one and
// commit it. It throws a DatabaseError when the meeting does not exist.
RunSummary write_diarization_result(Connection& connection, const DiarizationRunData& data) {
  std::optional<std::string> meeting_mode;
  {
    auto meeting = connection.query("SELECT meeting_mode FROM meetings WHERE id = ?", data.meeting_id);
    if (!meeting.step()) throw DatabaseError(database::ErrorKind::row_not_found, "Meeting not found");
    meeting_mode = meeting.get<std::optional<std::string>>(0);
  }
  // Has to come first so that lines cut by an earlier run are whole again and can be cut at the
  // new turns.
  rejoin_split_segments(connection, data.meeting_id);
  auto protected_ids = load_protected_transcript_ids(connection, data.meeting_id);

  struct Candidate {
    std::string id;
    std::optional<double> start, end;
    std::optional<std::string> speaker, origin;
  };
  // Collected in full before the loop, because cutting inserts further rows into the table being
  // read.
  std::vector<Candidate> candidates;
  {
    // Leaves out lines whose first two characters are one of the marker prefixes. Lines with a
    // null transcript drop out as well, since the comparison is then null.
    auto query = connection.query(
        "SELECT id, audio_start_time, audio_end_time, speaker, speaker_origin FROM transcripts "
        "WHERE meeting_id = ? AND substr(transcript, 1, 2) NOT IN (?, ?, ?)",
        data.meeting_id, marker_prefixes[0], marker_prefixes[1], marker_prefixes[2]);
    while (query.step())
      candidates.push_back({query.get<std::string>(0), query.get<std::optional<double>>(1),
                            query.get<std::optional<double>>(2), query.get<std::optional<std::string>>(3),
                            query.get<std::optional<std::string>>(4)});
  }
  std::vector<LineSpan> spans;
  std::unordered_map<std::string, std::string> origins;
  for (const auto& line : candidates) {
    // The stored origin wins over the current speaker. After a first run the speaker reads like
    // "system:2", which would not qualify for analysis, while the origin still says "system".
    const auto& origin = line.origin ? line.origin : line.speaker;
    if (!origin || !line.start || !line.end || !is_diarizable_origin(meeting_mode, *origin)) continue;
    std::vector<LineSpan> yielded;
    // A protected line is labelled as one span, even when several speakers talk during it.
    if (protected_ids.count(line.id)) {
      yielded.push_back({line.id, *line.start, *line.end});
    } else {
      auto text_row = connection.query("SELECT transcript FROM transcripts WHERE id = ?", line.id);
      if (!text_row.step()) throw DatabaseError::row_not_found();
      auto text = text_row.get<std::optional<std::string>>(0);
      if (!text) throw DatabaseError::decode("transcript", "unexpected null");
      // Ends the read of this row before the pieces are written to the same table.
      text_row.reset();
      auto pieces = split_line_by_turns(*text, *line.start, *line.end, data.turns);
      // No pieces means that the line stays uncut and is labelled as a whole.
      if (pieces.empty()) {
        yielded.push_back({line.id, *line.start, *line.end});
      } else {
        yielded = write_split_pieces(connection, line.id, pieces);
      }
    }
    for (auto& span : yielded) {
      // Each piece inherits the origin of its line. The id is read here before the span is moved
      // on the next line.
      origins[span.id] = *origin;
      spans.push_back(std::move(span));
    }
  }
  auto labels = label_line_spans(spans, data.turns);
  auto rows = write_speaker_rows(connection, data, origins, labels);

  RunSummary summary;
  for (const auto& label : labels) {
    const std::string& origin = origins.at(label.id);
    std::optional<std::string> key;
    if (label.cluster)
      if (auto found = rows.keys.find({origin_family(origin), *label.cluster}); found != rows.keys.end())
        key = found->second;
    if (key) {
      ++summary.rows_labelled;
      connection.execute("UPDATE transcripts SET speaker = ?, speaker_origin = ?, speaker_conf = ? WHERE id = ?", *key,
                         origin, label.confidence, label.id);
    } else {
      // A line without a cluster gets its origin back as speaker and loses its confidence, which
      // clears any label from an earlier run.
      ++summary.rows_unlabelled;
      connection.execute("UPDATE transcripts SET speaker = ?, speaker_origin = ?, speaker_conf = ? WHERE id = ?", origin,
                         origin, nullptr, label.id);
    }
  }
  // One row per meeting: a repeated analysis overwrites the previous run. The count stored is that
  // of the speaker rows written, so a cluster heard in two families counts twice and one without a
  // labelled line not at all.
  connection.execute(
      "INSERT INTO diarization_runs (meeting_id, status, engine, embedding_model, source_channel, params_json, "
      "num_clusters, duration_ms, ran_at) VALUES (?, 'done', ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) "
      "ON CONFLICT(meeting_id) DO UPDATE SET status = 'done', engine = excluded.engine, "
      "embedding_model = excluded.embedding_model, source_channel = excluded.source_channel, "
      "params_json = excluded.params_json, num_clusters = excluded.num_clusters, "
      "duration_ms = excluded.duration_ms, ran_at = CURRENT_TIMESTAMP",
      data.meeting_id, data.engine, data.embedding_model, data.source_channel, data.params_json,
      static_cast<std::int64_t>(rows.written), data.duration_ms);
  // Of the summary, only the row counts, the cluster count and the dropped names are filled here;
  // the other fields keep their defaults.
  summary.num_clusters = rows.written;
  summary.dropped_names = std::move(rows.dropped_names);
  return summary;
}

std::expected<RunSummary, std::string> store_diarization_result(InterfaceLanguage language,
                                                                database::ConnectionPool& pool,
                                                                const DiarizationRunData& data,
                                                                const std::function<void()>& indexes_set_aside) {
  // A busy library is waited out by the transaction's begin, as for every write.
  try {
    using Stored = std::expected<RunSummary, std::string>;
    // Connection and transaction are obtained inside the callable, so each call of it begins a
    // transaction of its own.
    return database::write_past_out_of_step_indexes(pool, indexes_set_aside, [&]() -> Stored {
      auto connection = pool.acquire();
      // An immediate transaction takes the write lock at once, so no other writer can delete the
      // meeting between the check below and the commit.
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      // Deleted for good while the speakers were analysed, from another window: named by no id.
      auto meeting = connection->query("SELECT 1 FROM meetings WHERE id = ?", data.meeting_id);
      if (!meeting.step()) return std::unexpected(failure_text(language, FailureKind::meeting_missing));
      auto summary = write_diarization_result(*connection, data);
      transaction.commit();
      return summary;
    });
  } catch (const DatabaseError& error) {
    // Only database errors become a text result; other exceptions pass through to the caller.
    return std::unexpected(error.what());
  }
}

namespace {
// Takes an analysis back in one transaction: speakers return to their origins, cut lines are
// rejoined, and the analysed speakers and the run record are removed.
void reset_diarization_rows(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
  // SQLite evaluates the right-hand sides with the old values, so the speaker receives the origin
  // although the same statement clears it.
  connection->execute(
      "UPDATE transcripts SET speaker = speaker_origin, speaker_origin = NULL, speaker_conf = NULL "
      "WHERE meeting_id = ? AND speaker_origin IS NOT NULL",
      meeting_id);
  rejoin_split_segments(*connection, meeting_id);
  // Must run before the speakers are deleted, since the inner query finds the samples through
  // those rows. Speakers without a centroid keep both their row and their samples.
  connection->execute(
      "DELETE FROM voiceprint_samples WHERE source_meeting_id = ?1 AND source_speaker_key IN "
      "(SELECT speaker_key FROM speakers WHERE meeting_id = ?1 AND centroid IS NOT NULL)",
      meeting_id);
  connection->execute("DELETE FROM speakers WHERE meeting_id = ? AND centroid IS NOT NULL", meeting_id);
  connection->execute("DELETE FROM diarization_runs WHERE meeting_id = ?", meeting_id);
  transaction.commit();
}
}  // namespace

std::expected<void, std::string> reset_diarization(database::ConnectionPool& pool, std::string_view meeting_id,
                                                   const std::function<void()>& indexes_set_aside) {
  try {
    database::write_past_out_of_step_indexes(pool, indexes_set_aside, [&] { reset_diarization_rows(pool, meeting_id); });
    return {};
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace tovrinax::speakers
