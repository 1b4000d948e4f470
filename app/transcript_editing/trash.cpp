/*
 * Moves transcript lines out of transcripts into transcript_trash and back, and deletes trashed
 * ones for good. A line travels as a JSON object of its whole row, keyed by column names read from
 * the table at run time, so restoring can rebuild the row from whatever columns the table has
 * then. Each operation that writes does so in one transaction, and events go out only after the
 * commit, once per meeting touched. Purging by age only picks entry ids and leaves the deleting to
 * delete_trashed_segments.
 */
#include "transcript_editing/trash.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/json.hpp"
#include "transcript_editing/text_edit.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace tovrinax::transcript_editing {
namespace {

constexpr std::string_view log_target = "app_lib::transcript_edit";

// The text between two `mark`s, each `mark` inside it doubled: an SQL string literal with ',
// a quoted identifier with ".
std::string sql_quoted(std::string_view text, char mark) {
  std::string out(1, mark);
  for (char c : text) {
    // With ' as the mark, it's becomes 'it''s', so a mark inside the text cannot end the literal
    // early.
    if (c == mark) out += mark;
    out += c;
  }
  out += mark;
  return out;
}

// Keeps the order of first appearance and makes ten lines of one meeting cause one event, not ten.
void add_once(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void emit_all(EventBus& events, const std::vector<std::string>& meeting_ids) {
  for (const auto& id : meeting_ids) emit_transcript_changed(events, id);
}

// Binds a member of a stored row as the SQLite type that fits its JSON type. The order of the
// tests matters: the JSON library also reports unsigned numbers as integers, so the signed branch
// has to exclude them.
void bind_json_member(database::Statement& statement, int index, const Json& value) {
  if (value.is_null()) {
    statement.bind(index, nullptr);
  } else if (value.is_boolean()) {
    // SQLite has no boolean type, so true is stored as 1 and false as 0.
    statement.bind(index, std::int64_t{value.get<bool>() ? 1 : 0});
  } else if (value.is_number_integer() && !value.is_number_unsigned()) {
    statement.bind(index, value.get<std::int64_t>());
  } else if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // SQLite integers are signed 64-bit. A number up to 9223372036854775807 is bound as an
    // integer, and a larger one as a double, which may lose its last digits.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      statement.bind(index, static_cast<std::int64_t>(number));
    } else {
      statement.bind(index, static_cast<double>(number));
    }
  } else if (value.is_number()) {
    statement.bind(index, value.get<double>());
  } else if (value.is_string()) {
    statement.bind(index, value.get_ref<const std::string&>());
  } else {
    // Arrays and objects have no column type of their own and go in as their JSON text.
    statement.bind(index, value.dump());
  }
}

}  // namespace

// Asks the database instead of keeping a list in code, so a column added to the table is saved and
// restored without a change here.
std::vector<std::string> transcript_table_columns(database::Connection& connection) {
  auto row = connection.query("PRAGMA table_info(transcripts)");
  std::vector<std::string> columns;
  while (row.step()) columns.push_back(row.get<std::string>("name"));
  return columns;
}

std::string quoted_identifier(std::string_view name) { return sql_quoted(name, '"'); }

// Saves and deletes all the lines in one transaction: an exception on any of them leaves before
// the commit, and no event is sent.
std::int64_t trash_lines(database::ConnectionPool& pool, EventBus& events, const std::vector<std::string>& ids) {
  if (ids.empty()) return 0;
  std::vector<std::string> touched;
  {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    std::string members;
    for (const auto& column : transcript_table_columns(*connection)) {
      if (!members.empty()) members += ", ";
      // Builds the argument pairs of json_object, a name as a literal and then its value as an
      // identifier: 'id', "id", 'meeting_id', "meeting_id" and so on. Names cannot be bound as
      // parameters, hence the quoting.
      members += fmt::format("{}, {}", sql_quoted(column, '\''), quoted_identifier(column));
    }
    auto select = fmt::format(
        "SELECT meeting_id, transcript, audio_start_time, json_object({}) AS row_json FROM transcripts WHERE id = ?",
        members);
    // Taken once, so all lines of one call carry the same deletion time.
    auto deleted_at = database::now_time_stamp_seconds_z();
    for (const auto& id : ids) {
      std::string meeting_id;
      {
        auto row = connection->query(select, id);
        // An id without a row is passed over, which also covers an id given twice: its first turn
        // has already deleted the row.
        if (!row.step()) continue;
        meeting_id = row.get<std::string>(0);
        // The text and start time are stored beside the JSON as well, so list_trash can show an
        // entry without parsing row_json.
        connection->execute(
            "INSERT INTO transcript_trash (transcript_id, meeting_id, row_json, text, audio_start_time, deleted_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            id, meeting_id, row.get<std::string>(3), row.get<std::string>(1), row.get<std::optional<double>>(2),
            deleted_at);
      }
      // Comes after the insert, which still reads from the selected row; the inner scope has ended
      // that query by now.
      connection->execute("DELETE FROM transcripts WHERE id = ?", id);
      add_once(touched, meeting_id);
    }
    transaction.commit();
  }
  LOG_INFO(log_target, "Moved {} transcript segment(s) to the trash", ids.size());
  emit_all(events, touched);
  return static_cast<std::int64_t>(ids.size());
}

std::vector<TrashItem> list_trash(database::ConnectionPool& pool, const std::optional<std::string>& meeting_id) {
  auto connection = pool.acquire();
  // A null meeting_id switches the filter off and lists every meeting. The LEFT JOIN keeps entries
  // whose meeting row is gone, with no title. Lines trashed together share deleted_at, so the id
  // settles their order.
  auto row = connection->query(
      "SELECT t.id, t.transcript_id, t.meeting_id, m.title, t.text, t.audio_start_time, t.deleted_at "
      "FROM transcript_trash t LEFT JOIN meetings m ON m.id = t.meeting_id "
      "WHERE (?1 IS NULL OR t.meeting_id = ?1) ORDER BY t.deleted_at DESC, t.id DESC",
      meeting_id);
  std::vector<TrashItem> items;
  while (row.step()) {
    items.push_back({.id = row.get<std::int64_t>("id"),
                     .transcript_id = row.get<std::string>("transcript_id"),
                     .meeting_id = row.get<std::string>("meeting_id"),
                     .meeting_title = row.get<std::optional<std::string>>("title"),
                     .text = row.get<std::string>("text"),
                     .audio_start_time = row.get<std::optional<double>>("audio_start_time"),
                     .deleted_at = row.get<std::string>("deleted_at")});
  }
  return items;
}

std::int64_t delete_trashed_segments(database::ConnectionPool& pool, const std::vector<std::int64_t>& entry_ids) {
  std::int64_t deleted = 0;
  {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    for (auto entry_id : entry_ids) {
      std::string transcript_id;
      {
        auto row = connection->query("SELECT transcript_id FROM transcript_trash WHERE id = ?", entry_id);
        if (!row.step()) continue;
        // Read before the entry is deleted, because the clean-up below needs the line's id and the
        // entry is where it is found.
        transcript_id = row.get<std::string>(0);
      }
      connection->execute("DELETE FROM transcript_trash WHERE id = ?", entry_id);
      // The line's text from before its edits and its glossary corrections go together, unless a
      // line with its id is in the transcript again.
      for (const char* table : {"transcript_edits", "transcript_corrections"})
        connection->execute(
            fmt::format("DELETE FROM {} WHERE transcript_id = ?1 AND NOT EXISTS (SELECT 1 FROM transcripts WHERE id = ?1)",
                        table),
            transcript_id);
      // Counts only entries that were found, so unknown or repeated ids do not raise the result.
      ++deleted;
    }
    transaction.commit();
  }
  LOG_INFO(log_target, "Permanently deleted {} trashed transcript segment(s)", deleted);
  return deleted;
}

// Gives the moment `days` before `now` as text with milliseconds, for comparison with deleted_at.
// With 30 days it goes back 2592000 seconds.
std::string trash_cutoff_text(InterfaceLanguage language, std::int64_t days, database::UtcTime now) {
  // The clock counts nanoseconds in 64 bits: some 290 years either side of 1970.
  constexpr std::int64_t most_days = 80000;
  // A negative number would put the cutoff in the future; it is treated as 0, which makes the
  // cutoff `now`.
  days = std::max<std::int64_t>(days, 0);
  // Checked before the multiplication and subtraction: 80000 days are 6912000000 seconds, about
  // 219 years, which still fits the clock's range when counted back from the present.
  if (days > most_days) throw TrashError(lookup_message(language, "trash.tooManyDays", {{"n", written_number(language, most_days)}}));
  auto cutoff = now - std::chrono::seconds(days * 86400);
  auto text = database::format_time_stamp_nanos_z(cutoff);  // ...:05.123456789Z
  auto dot = text.find('.');
  if (dot == std::string::npos) throw TrashError(lookup_message(language, "trash.noPurgeTime"));
  // The dot and three digits are kept: ":05.123456789Z" becomes ":05.123Z".
  return fmt::format("{}Z", text.substr(0, dot + 4));
}

std::int64_t purge_old_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                             const std::optional<std::string>& meeting_id, std::int64_t days) {
  auto cutoff = trash_cutoff_text(language, days, database::utc_now());
  std::vector<std::int64_t> ids;
  {
    auto connection = pool.acquire();
    // The times are compared as text, which works because they run from year down to second with
    // fixed widths.
    auto row = connection->query(
        "SELECT id FROM transcript_trash WHERE deleted_at < ?1 AND (?2 IS NULL OR meeting_id = ?2)", cutoff,
        meeting_id);
    while (row.step()) ids.push_back(row.get<std::int64_t>(0));
  }
  // The ids were collected outside the deleting transaction. An entry restored in between is
  // simply not found there and is skipped.
  return delete_trashed_segments(pool, ids);
}

// Restores entries named by their own id or by the id of the line they hold. Both kinds are first
// turned into one list of entry ids, then put back in a single transaction, so one damaged entry
// keeps the whole call from restoring anything.
std::int64_t restore_trashed(InterfaceLanguage language, database::ConnectionPool& pool, EventBus& events,
                             const std::vector<std::int64_t>& entry_ids, const std::vector<std::string>& transcript_ids) {
  std::vector<std::int64_t> work = entry_ids;
  {
    auto connection = pool.acquire();
    for (const auto& transcript_id : transcript_ids) {
      // A line id can have several entries in the trash; the highest entry id is the latest one,
      // and only that is restored.
      auto row = connection->query("SELECT id FROM transcript_trash WHERE transcript_id = ? ORDER BY id DESC LIMIT 1",
                                   transcript_id);
      if (row.step()) work.push_back(row.get<std::int64_t>(0));
    }
  }
  if (work.empty()) return 0;
  std::vector<std::string> touched;
  {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto columns = transcript_table_columns(*connection);
    for (auto entry_id : work) {
      std::string transcript_id, meeting_id, row_json;
      {
        auto entry = connection->query("SELECT transcript_id, meeting_id, row_json FROM transcript_trash WHERE id = ?",
                                       entry_id);
        // An entry that is gone is skipped. This also covers one named both by entry id and by
        // line id: the second turn finds it already restored.
        if (!entry.step()) continue;
        transcript_id = entry.get<std::string>(0);
        meeting_id = entry.get<std::string>(1);
        row_json = entry.get<std::string>(2);
      }
      Json row;
      try {
        row = Json::parse(row_json);
      } catch (const Json::exception& error) {
        throw TrashError(lookup_message(language, "trash.damaged", {{"error", error.what()}}));
      }
      if (!row.is_object()) throw TrashError(lookup_message(language, "trash.damaged", {{"error", "not a JSON object"}}));
      bool taken = connection->query("SELECT 1 FROM transcripts WHERE id = ?", transcript_id).step();
      // Another line holds this id now, so the restored one gets a fresh id and neither overwrites
      // the other.
      if (taken) row["id"] = new_uuid_v4();
      // The entry's own meeting_id column decides where the line returns, whatever the JSON says.
      row["meeting_id"] = meeting_id;

      std::vector<const std::string*> written;
      std::string names, marks;
      for (const auto& column : columns) {
        // Only columns present in both the table and the JSON are written. A column added since
        // the line was trashed is left to the table's default, and a member whose column is gone
        // is ignored.
        if (!row.contains(column)) continue;
        written.push_back(&column);
        if (!names.empty()) {
          names += ", ";
          marks += ", ";
        }
        names += quoted_identifier(column);
        marks += '?';
      }
      auto insert = connection->prepare(fmt::format("INSERT INTO transcripts ({}) VALUES ({})", names, marks));
      // `written` was filled in the same order as the names and marks, so the i-th value meets the
      // i-th mark; SQLite numbers parameters from 1.
      for (std::size_t i = 0; i < written.size(); ++i) bind_json_member(insert, static_cast<int>(i + 1), row[*written[i]]);
      insert.run();
      // In the same transaction as the insert, so after the commit the line is not both in the
      // transcript and in this entry.
      connection->execute("DELETE FROM transcript_trash WHERE id = ?", entry_id);
      add_once(touched, meeting_id);
    }
    transaction.commit();
  }
  emit_all(events, touched);
  return static_cast<std::int64_t>(work.size());
}

}  // namespace tovrinax::transcript_editing
