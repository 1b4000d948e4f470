/*
 * Records each glossary change to a transcript line as a row that can later be undone, and keeps
 * one state row per meeting. Corrections flow through correct_transcript_line, which reads a line,
 * lets the caller's function rewrite it, then stores the edit and its rows together. The reverts
 * share revert_in, which swaps the corrected text back for the original and flags the row, while
 * the public functions around it own the transaction. Storage exceptions become the error side of
 * std::expected. The event function at the end stands apart: the functions that change text do not
 * call it.
 */
#include "glossary/corrections.hpp"

#include "core/events.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/caught.hpp"
#include "transcript_editing/text_edit.hpp"
#include "text/messages.hpp"

namespace tovrinax::glossary {
namespace {

using database::Transaction;


// The pair is stored as (text that went out, text that came in), the direction revert_in relies
// on. The reverted column is not set here, so the table's default must leave a new row in force
// for the "reverted = 0" queries. Call it inside the transaction that edits the line.
void insert_transcript_correction(database::Connection& connection, const std::string& meeting_id,
                                  const std::string& transcript_id, const std::string& project_id,
                                  const TextChange& change, std::string_view kind) {
  connection.execute(
      "INSERT INTO transcript_corrections (meeting_id, transcript_id, project_id, original, corrected, kind, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      meeting_id, transcript_id, project_id, change.first, change.second, std::string(kind), database::now_time_stamp_seconds_z());
}

// The row is flagged, not deleted, so it stays readable by id; flagging it twice changes nothing.
void mark_reverted(database::Connection& connection, std::int64_t id) {
  connection.execute("UPDATE transcript_corrections SET reverted = 1 WHERE id = ?", id);
}

// Inside the caller's transaction; throws on a storage error.
std::expected<bool, std::string> revert_in(InterfaceLanguage language, database::Connection& connection, std::int64_t id) {
  // The filter makes a second revert of the same correction a no-op that gives false, so the
  // original is never put in twice.
  auto row = connection.query("SELECT transcript_id, original, corrected FROM transcript_corrections WHERE id = ? AND reverted = 0", id);
  if (!row.step()) return false;
  auto transcript_id = row.get<std::string>(0);
  auto original = row.get<std::string>(1);
  auto corrected = row.get<std::string>(2);
  // The strings are already copied out; the finished query is closed before the same connection
  // goes on to edit the line.
  row.reset();
  auto text = transcript_editing::read_transcript_text(connection, transcript_id);
  // This error leaves the correction unmarked; revert_meeting_corrections marks it afterwards,
  // while the single reverts leave it in force.
  if (!text) return std::unexpected(lookup_message(language, "glossary.lineGone"));
  // The place inside the line is not stored: the first occurrence of the corrected text is the one
  // put back. An empty corrected text has no place at all.
  auto at = corrected.empty() ? std::string::npos : text->find(corrected);
  if (at != std::string::npos) {
    // With original "Jon", corrected "John" and the line "ask John today", at is 4: "ask " is
    // kept, "Jon" is appended, then the rest from 4 + 4 = 8, giving "ask Jon today".
    std::string reverted = text->substr(0, at);
    reverted.append(original).append(text->substr(at + corrected.size()));
    TRY(transcript_editing::apply_transcript_text_edit(
        connection,
        {.transcript_id = transcript_id, .new_text = reverted, .source = "glossary", .read_text = *text, .language = language}));
  }
  // Reached also when the corrected text was not found, for instance after a later edit of the
  // line: the correction stops being in force though the text stays as it is.
  mark_reverted(connection, id);
  return at != std::string::npos;
}

}  // namespace

std::expected<std::optional<GlossaryMeetingState>, std::string> load_glossary_meeting_state(
    database::ConnectionPool& pool, const std::string& meeting_id) {
  return caught([&]() -> std::optional<GlossaryMeetingState> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT * FROM glossary_meeting_state WHERE meeting_id = ?", meeting_id);
    // A meeting without a row is a success holding nullopt, distinct from a storage error.
    if (!row.step()) return std::nullopt;
    return GlossaryMeetingState{row.get<std::string>("project_id"),  row.get<std::string>("fingerprint"),
                                row.get<std::int64_t>("replace_count"), row.get<std::string>("llm_status"),
                                row.get<std::int64_t>("llm_count"),  row.get<std::optional<std::string>>("error"),
                                row.get<std::string>("updated_at")};
  });
}

std::expected<void, std::string> save_glossary_meeting_state(database::ConnectionPool& pool,
                                                             const std::string& meeting_id,
                                                             const GlossaryMeetingState& state) {
  return caught([&] {
    auto connection = pool.acquire();
    // One statement covers both the first save and later ones; ON CONFLICT needs a unique
    // constraint on meeting_id to work.
    connection->execute(
        "INSERT INTO glossary_meeting_state (meeting_id, project_id, fingerprint, replace_count, llm_status, llm_count, "
        "error, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(meeting_id) DO UPDATE SET "
        "project_id = excluded.project_id, fingerprint = excluded.fingerprint, replace_count = excluded.replace_count, "
        "llm_status = excluded.llm_status, llm_count = excluded.llm_count, error = excluded.error, "
        "updated_at = excluded.updated_at",
        meeting_id, state.project_id, state.fingerprint, state.replace_count, state.llm_status, state.llm_count,
        state.error, database::now_time_stamp_seconds_z());
  });
}

std::expected<void, std::string> delete_glossary_meeting_state(database::ConnectionPool& pool,
                                                               const std::string& meeting_id) {
  return caught([&] {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM glossary_meeting_state WHERE meeting_id = ?", meeting_id);
  });
}

std::expected<std::vector<GlossaryLine>, std::string> read_meeting_transcript_lines(database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id) {
  return caught([&] {
    auto connection = pool.acquire();
    // COALESCE puts a line without a start time level with one at 0, so the two are ordered by
    // timestamp; rowid settles remaining ties and keeps the order stable.
    auto rows = connection->query(
        "SELECT id, audio_start_time, transcript FROM transcripts WHERE meeting_id = ? "
        "ORDER BY COALESCE(audio_start_time, 0), timestamp, rowid",
        meeting_id);
    std::vector<GlossaryLine> lines;
    while (rows.step())
      lines.push_back({rows.get<std::string>(0), rows.get<std::string>(2), rows.get<std::optional<double>>(1).value_or(0)});
    return lines;
  });
}

std::expected<std::vector<GlossaryCorrection>, std::string> list_active_corrections(database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id) {
  return caught([&] {
    auto connection = pool.acquire();
    // The inner join hides corrections whose line is gone without marking them.
    // revert_meeting_corrections selects without this join, so it handles those too.
    auto rows = connection->query(
        "SELECT c.id, c.transcript_id, c.original, c.corrected, c.kind FROM transcript_corrections c "
        "JOIN transcripts t ON t.id = c.transcript_id WHERE c.meeting_id = ? AND c.reverted = 0 ORDER BY c.id",
        meeting_id);
    std::vector<GlossaryCorrection> corrections;
    while (rows.step())
      corrections.push_back({rows.get<std::int64_t>(0), rows.get<std::string>(1), rows.get<std::string>(2),
                             rows.get<std::string>(3), rows.get<std::string>(4)});
    return corrections;
  });
}

std::expected<std::size_t, std::string> correct_transcript_line(database::ConnectionPool& pool,
                                                                const LineCorrection& line) {
  const auto& transcript_id = line.transcript_id;
  try {
    auto connection = pool.acquire();
    // An immediate transaction takes SQLite's write lock before the read, so no other writer can
    // change the line between reading it and storing the edit.
    Transaction transaction(*connection, Transaction::Begin::immediate);
    auto current = transcript_editing::read_transcript_text(*connection, transcript_id);
    if (!current) return 0;
    auto corrected = line.correct(*current);
    // The list of changes decides, not the text: a new text returned with no changes is dropped.
    if (corrected.changes.empty()) return 0;
    TRY(transcript_editing::apply_transcript_text_edit(
        *connection,
        {.transcript_id = transcript_id, .new_text = corrected.text, .source = "glossary", .read_text = *current,
         .language = line.language}));
    // Rows are written in the order the changes are listed, and only after the edit was accepted;
    // a failure here leaves before the commit, so the edit is not kept either.
    for (const auto& change : corrected.changes)
      insert_transcript_correction(*connection, line.meeting_id, transcript_id, line.project_id, change, line.kind);
    transaction.commit();
    return corrected.changes.size();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<bool, std::string> revert_transcript_correction(InterfaceLanguage language, database::ConnectionPool& pool,
                                                              std::int64_t id) {
  try {
    auto connection = pool.acquire();
    Transaction transaction(*connection, Transaction::Begin::immediate);
    auto reverted = revert_in(language, *connection, id);
    // This tests for the absence of an error, not for true: a false result must be committed as
    // well, or the mark on a correction whose text was not found would be lost.
    if (reverted) transaction.commit();
    return reverted;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::size_t, std::string> revert_meeting_corrections(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   const std::string& meeting_id) {
  // The ids are gathered first, so this connection is given back before each revert acquires its
  // own.
  auto ids = TRY(caught([&] {
    auto connection = pool.acquire();
    // Newest first undoes stacked changes. After A to B and then B to C the line holds C: going
    // back gives B, then A. Oldest first would find no B, mark that row, and stop at B.
    auto rows = connection->query(
        "SELECT id FROM transcript_corrections WHERE meeting_id = ? AND reverted = 0 ORDER BY id DESC", meeting_id);
    std::vector<std::int64_t> ids;
    while (rows.step()) ids.push_back(rows.get<std::int64_t>(0));
    return ids;
  }));
  std::size_t count = 0;
  for (auto id : ids) {
    // Each correction has its own transaction, so earlier reverts stay when a later one fails.
    auto reverted = revert_transcript_correction(language, pool, id);
    if (reverted) {
      count += *reverted ? 1 : 0;
      continue;
    }
    // What cannot be put back (the line is gone, the edit is refused) stops being shown as in force.
    TRY(caught([&] {
      auto connection = pool.acquire();
      mark_reverted(*connection, id);
    }));
  }
  return count;
}

std::expected<RevertOutcome, std::string> revert_correction_for_good(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     std::int64_t id, bool never_again) {
  try {
    auto connection = pool.acquire();
    Transaction transaction(*connection, Transaction::Begin::immediate);
    // There is no "reverted = 0" here: an already reverted correction still gives its meeting and
    // can still have its pair stored as an exception.
    auto row = connection->query(
        "SELECT meeting_id, project_id, original, corrected FROM transcript_corrections WHERE id = ?", id);
    if (!row.step()) return RevertOutcome{};
    RevertOutcome outcome{false, row.get<std::string>(0)};
    auto project_id = row.get<std::optional<std::string>>(1);
    auto original = row.get<std::string>(2);
    auto corrected = row.get<std::string>(3);
    row.reset();
    // revert_in is called directly so that the revert and the exception share this transaction; an
    // error returns before the commit and stores neither.
    auto reverted = TRY(revert_in(language, *connection, id));
    outcome.reverted = reverted;
    // A project deleted since the change keeps no exceptions: the line is put back all the same.
    if (never_again && project_id)
      connection->execute(
          "INSERT OR IGNORE INTO glossary_exceptions (project_id, original, corrected, created_at) "
          "SELECT ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM projects WHERE id = ?)",
          *project_id, original, corrected, database::now_time_stamp_seconds_z(), *project_id);
    // Commits whether or not the text changed, keeping the mark and any exception.
    transaction.commit();
    return outcome;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Call it after the changes are committed, so that listeners which read the transcript again find
// the new text.
void emit_glossary_applied(EventBus& events, std::string_view meeting_id, bool after_assign) {
  events.emit<"glossary-applied">(GlossaryApplied{std::string(meeting_id), after_assign});
  transcript_editing::emit_transcript_changed(events, meeting_id);
}

}  // namespace tovrinax::glossary
