/*
 * Turns the demo table into database rows and files, skipping each meeting whose id already has a
 * row. For a language meeting the files are written first and the rows after them, so the row
 * marks a finished meeting and a failed run can be repeated. The interrupted meeting comes last
 * and has rows only. Line times are computed from the line's index by shared helpers, which keeps
 * the rows and the files in agreement.
 */
#include "demo_seed/seed.hpp"

#include "core/app.hpp"
#include "database/sqlite/pool.hpp"
#include "database/setup.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

namespace tovrinax::demo_seed {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view interrupted_id = "demo-interrupted";
constexpr double line_length = 8;

// Line k starts at 10 + 110k seconds: 10, 120, 230, 340, 450 and 560. The last one ends at 568,
// inside the 720 seconds that the metadata states.
double line_start(std::size_t k) { return 10.0 + 110.0 * static_cast<double>(k); }

// Start times are whole seconds, so the cast loses nothing: k = 2 gives 230, which is 3 * 60 + 50,
// hence "03:50".
std::string line_timestamp(std::size_t k) {
  auto seconds = static_cast<int>(line_start(k));
  return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

// Does not look at deleted_at, so a meeting in the trash still counts as existing and is not
// seeded again.
bool meeting_exists(database::ConnectionPool& pool, std::string_view id) {
  auto connection = pool.acquire();
  return connection->query("SELECT 1 FROM meetings WHERE id = ?", id).step();
}

// Opens no transaction; the caller must hold one, so that a meeting never appears with part of its
// lines. The meeting id prefixes each row id, which lets two meetings share the same text:
// "demo-zh-TW-0" and "demo-interrupted-0".
void insert_transcript_lines(database::Connection& connection, std::string_view meeting_id, const DemoMeeting& meeting,
                             bool with_speakers) {
  for (std::size_t k = 0; k < meeting.lines.size(); ++k) {
    const auto& line = meeting.lines[k];
    std::optional<std::string> speaker;
    // Speaker 0 becomes "mic:1". The keys must match the ones inserted into speakers for the same
    // meeting.
    if (with_speakers) speaker = fmt::format("mic:{}", line.speaker + 1);
    connection.execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
        "speaker) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        fmt::format("{}-{}", meeting_id, k), meeting_id, line.text, line_timestamp(k), line_start(k),
        line_start(k) + line_length, line_length, speaker);
  }
}

void insert_language_meeting(database::Connection& connection, const std::string& id, const DemoMeeting& meeting,
                             const fs::path& folder, const std::string& created) {
  // An immediate transaction takes SQLite's write lock at the start rather than at the first
  // insert.
  database::Transaction transaction(connection, database::Transaction::Begin::immediate);
  connection.execute(
      "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, meeting_mode, keep_short) "
      "VALUES (?, ?, ?, ?, ?, 'in_person', 1)",
      id, meeting.title, created, created, folder.string());
  // Covers speakers 0 to 2 of the table; a fourth speaker there would need a higher bound here.
  for (int speaker = 1; speaker <= 3; ++speaker)
    connection.execute("INSERT INTO speakers (meeting_id, speaker_key) VALUES (?, ?)", id,
                       fmt::format("mic:{}", speaker));
  insert_transcript_lines(connection, id, meeting, true);
  connection.execute(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, end_time, result) "
      "VALUES (?, 'completed', ?, ?, ?, ?, ?)",
      id, created, created, created, created, write_json(Json{{"markdown", meeting.summary_markdown}}));
  for (std::size_t n = 0; n < meeting.action_items.size(); ++n)
    connection.execute(
        "INSERT INTO action_items (id, meeting_id, text, owner_name, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
        fmt::format("{}-task-{}", id, n), id, meeting.action_items[n].text, meeting.action_items[n].owner, created,
        created);
  // OR IGNORE accepts that the meeting may already be marked.
  connection.execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", id);
  transaction.commit();
}

// Leaves the state of a summary that was cut off: status 'PENDING' with a start time, but no end
// time or result. It has no speakers, folder or action items.
void insert_interrupted_meeting(database::Connection& connection, const std::string& created) {
  database::Transaction transaction(connection, database::Transaction::Begin::immediate);
  connection.execute(
      "INSERT INTO meetings (id, title, created_at, updated_at, keep_short) VALUES (?, '示範：摘要被中斷的會議', ?, ?, 1)",
      interrupted_id, created, created);
  insert_transcript_lines(connection, interrupted_id, demo_meetings[0], false);
  connection.execute(
      "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time) "
      "VALUES (?, 'PENDING', ?, ?, ?)",
      interrupted_id, created, created, created);
  transaction.commit();
}

std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
  return platform::write_file_atomic(path, text);
}

}  // namespace

std::expected<void, std::string> write_demo_meeting_files(const fs::path& folder, const DemoMeeting& meeting) {
  std::error_code error;
  // A folder that already exists is no error, so a repeated run writes into it again. A plain file
  // in its place is one.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  Json metadata = {{"duration_seconds", 720.0}, {"meeting_name", meeting.title}, {"status", "completed"}};
  if (auto written = write_text(folder / "metadata.json", write_json(metadata)); !written) return written;
  Json segments = Json::array();
  std::string translations;
  // The index k links the two files: segment k has sequence_id k, and its translation names it in
  // sequenceIds.
  for (std::size_t k = 0; k < meeting.lines.size(); ++k) {
    const auto& line = meeting.lines[k];
    segments.push_back({{"audio_end_time", line_start(k) + line_length},
                        {"audio_start_time", line_start(k)},
                        {"sequence_id", k},
                        {"text", line.text}});
    translations.append(write_json(Json{{"audioEnd", line_start(k) + line_length},
                                        {"audioStart", line_start(k)},
                                        {"sequenceIds", Json::array({k})},
                                        {"source", line.text},
                                        {"target", meeting.translation_language},
                                        {"translation", line.translation}}));
    // One JSON object per line; line breaks inside a text are escaped by JSON, so this newline
    // alone separates records.
    translations.push_back('\n');
  }
  Json transcripts = {{"segments", std::move(segments)}, {"version", "1.0"}};
  if (auto written = write_text(folder / "transcripts.json", write_json(transcripts)); !written) return written;
  return write_text(folder / "translations.jsonl", translations);
}

std::expected<std::size_t, std::string> seed_demo_meetings(database::ConnectionPool& pool, const fs::path& base_folder) {
  std::size_t created = 0;
  try {
    for (std::size_t i = 0; i < demo_meetings.size(); ++i) {
      const auto& meeting = demo_meetings[i];
      auto id = fmt::format("demo-{}", meeting.language);
      if (meeting_exists(pool, id)) continue;
      auto folder = base_folder / id;
      // Must come before the insert. If writing fails there is no row yet, and the next run tries
      // this meeting again; with the row first, it would be skipped without its files.
      TRY(write_demo_meeting_files(folder, meeting));
      // Uses the table position, not the number created, so a meeting restored alone keeps its
      // place: fr, at index 2, is dated three hours back.
      auto when = database::utc_now() - std::chrono::hours(i + 1);
      auto connection = pool.acquire();
      insert_language_meeting(*connection, id, meeting, folder, database::format_time_stamp(when));
      ++created;
    }
    if (!meeting_exists(pool, interrupted_id)) {
      auto connection = pool.acquire();
      // Eight hours puts it behind the language meetings, which are one to four hours old.
      insert_interrupted_meeting(*connection, database::format_time_stamp(database::utc_now() - std::chrono::hours(8)));
      ++created;
    }
  } catch (const std::exception& error) {
    // Database exceptions become the error text. Meetings committed before the failure stay,
    // though their count is not returned.
    return std::unexpected(std::string(error.what()));
  }
  return created;
}

void register_demo_seed(App& app) {
  app.state().manage(std::make_shared<database::DemoSeeding>(database::DemoSeeding{seed_demo_meetings}));
}

}  // namespace tovrinax::demo_seed
