#include "packages/import.hpp"

#include "audio/combined_audio.hpp"
#include "audio/decode/playable.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_parts/parts.hpp"
#include "meeting_search/unicode_text.hpp"
#include "packages/document_rows.hpp"
#include "packages/import_staging.hpp"
#include "packages/package_rows.hpp"
#include "packages/reader.hpp"
#include "platform/free_space.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "records/local_time.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "core/sha256.hpp"
#include "packages/tables.hpp"
#include "records/text_basics.hpp"
#include "records/word_cut.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <fstream>
#include <list>
#include <memory>

namespace tovrinax::packages {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using import_staging::disk_failure;
using import_staging::log_target;
using import_staging::Staging;

// What an import leaves free on the recordings' disk: the audio is refused before it would take
// the disk below this, and a copy that finds it reached (another program filled the disk
// meanwhile) stops.
constexpr std::uint64_t kept_free_bytes = 64u << 20;
constexpr std::uint64_t free_space_check_bytes = 64u << 20;

// A meeting folder name stays well under the file systems' 255-byte limit.
constexpr std::size_t max_folder_name_bytes = 200;

std::string error_text(const std::exception& error) { return error.what(); }

// A delete that finds a text index out of step with the lines it indexes fails, though the
// package and the library's own rows are sound: the indexes are set aside to be built again, and
// the user is told the library could not do it this time and to try again, which then succeeds.
//
// A row the library's tables refuse (a term of a project neither side holds, say) is the
// package's fault, which no second try mends: the package is refused as damaged, and SQLite's
// words go to the log.
std::string database_failure_text(database::ConnectionPool& pool, InterfaceLanguage language,
                                  const database::DatabaseError& error) {
  if (database::set_aside_text_indexes_after(pool, error)) return failure_text(language, FailureKind::library_failed);
  if (error.is_constraint_violation()) {
    LOG_WARN(log_target, "qvpkg: the library refused a row of the package: {}", error.what());
    return "bad_package|a row the library's tables refuse";
  }
  return error_text(error);
}

struct ShareRow {
  std::int64_t share_level = 1;
  std::optional<std::string> share_emails, synced_at, server_meeting_id, server_owner, server_emails;
  std::int64_t share_confirmed = 0;
  std::optional<std::string> share_issue, share_link, share_link_expires;
};

std::optional<ShareRow> snapshot_share_state(database::Connection& connection, const std::string& meeting_id) {
  auto row = connection.query(
      "SELECT share_level, share_emails, synced_at, server_meeting_id, server_owner, server_emails, share_confirmed, "
      "share_issue, share_link, share_link_expires FROM meetings WHERE id = ?",
      meeting_id);
  if (!row.step()) return std::nullopt;
  ShareRow kept{row.get<std::int64_t>(0),
                row.get<std::optional<std::string>>(1),
                row.get<std::optional<std::string>>(2),
                row.get<std::optional<std::string>>(3),
                row.get<std::optional<std::string>>(4),
                row.get<std::optional<std::string>>(5),
                row.get<std::int64_t>(6),
                row.get<std::optional<std::string>>(7),
                row.get<std::optional<std::string>>(8),
                row.get<std::optional<std::string>>(9)};
  if (kept.server_meeting_id) return kept;
  if (kept.share_issue == "upload_unknown") return ShareRow{.share_issue = std::string("upload_unknown")};
  return std::nullopt;
}

void restore_share_state(database::Connection& connection, const std::string& meeting_id, const ShareRow& row) {
  connection.execute(
      "UPDATE meetings SET share_level = ?, share_emails = ?, synced_at = ?, server_meeting_id = ?, server_owner = ?, "
      "server_emails = ?, share_confirmed = ?, share_issue = ?, share_link = ?, share_link_expires = ? WHERE id = ?",
      row.share_level, row.share_emails, row.synced_at, row.server_meeting_id, row.server_owner, row.server_emails,
      row.share_confirmed, row.share_issue, row.share_link, row.share_link_expires, meeting_id);
}

// What the user made of a meeting on this computer rides on no package: its to-dos, bookmarks,
// clips and tags. Deleting the meetings row for an overwrite would take them along (their rows
// cascade): they are set aside in temporary tables of the meeting's transaction and put back once
// the package's rows are written.
constexpr std::array<std::string_view, 4> own_item_tables = {"action_items", "bookmarks", "clips", "meeting_tags"};

void set_aside_own_items(database::Connection& connection, const std::string& meeting_id) {
  for (auto table : own_item_tables) {
    connection.execute(fmt::format("DROP TABLE IF EXISTS temp.kept_{}", table));
    connection.execute(fmt::format("CREATE TEMP TABLE kept_{0} AS SELECT * FROM {0} WHERE meeting_id = ?", table),
                       meeting_id);
  }
}

void put_back_own_items(database::Connection& connection) {
  for (auto table : own_item_tables) {
    connection.execute(fmt::format("INSERT OR IGNORE INTO {0} SELECT * FROM temp.kept_{0}", table));
    connection.execute(fmt::format("DROP TABLE temp.kept_{}", table));
  }
}

// A speaker's voiceprint data is this computer's own (no package carries it): an overwrite keeps
// it for the package's speaker of the same key and the same name, the same person; a speaker the
// package names otherwise is someone else and takes none of it.
void set_aside_voiceprints(database::Connection& connection, const std::string& meeting_id) {
  std::string columns;
  for (auto column : speakers_left_out) columns += fmt::format(", {}", quoted_identifier(column));
  connection.execute("DROP TABLE IF EXISTS temp.kept_voiceprints");
  connection.execute(
      fmt::format("CREATE TEMP TABLE kept_voiceprints AS SELECT speaker_key, display_name{} FROM speakers WHERE meeting_id = ?",
                  columns),
      meeting_id);
}

void put_back_voiceprints(database::Connection& connection, const std::string& meeting_id) {
  std::string assignments;
  for (auto column : speakers_left_out) {
    if (!assignments.empty()) assignments += ", ";
    assignments += fmt::format("{0} = kept.{0}", quoted_identifier(column));
  }
  connection.execute(fmt::format("UPDATE speakers SET {} FROM temp.kept_voiceprints AS kept WHERE speakers.meeting_id = ? "
                                 "AND speakers.speaker_key = kept.speaker_key AND speakers.display_name IS kept.display_name",
                                 assignments),
                     meeting_id);
  connection.execute("DROP TABLE temp.kept_voiceprints");
}

// Checks a row against its table's columns and notes what was repaired; false when the row must
// be left out.
class RowRules {
 public:
  RowRules(std::map<std::string, database::TableShape, std::less<>>& shapes, std::vector<PackageRepair>& repairs)
      : shapes_(shapes), repairs_(repairs), now_(std::chrono::system_clock::now()) {}

  bool keep(std::string_view table, json& row, const std::string& meeting_id, const std::string& title) {
    auto found = shapes_.find(table);
    if (found == shapes_.end()) return true;
    bool kept = true;
    for (auto& repair : database::check_row_values(found->second, row, now_)) {
      LOG_WARN(log_target, "qvpkg: {} {}.{}: {} (\"{}\")", meeting_id.empty() ? "project" : meeting_id, repair.table,
               repair.column, database::problem_name(repair.problem), repair.given);
      kept = kept && repair.problem != database::ValueRepair::Problem::row_refused;
      repairs_.push_back({meeting_id, title, std::move(repair)});
    }
    return kept;
  }

  const std::vector<std::string>& columns(std::string_view table) {
    auto& names = names_[std::string(table)];
    if (names.empty()) names = shapes_.find(table)->second.names();
    return names;
  }

  const std::vector<std::string>& keys(std::string_view table) {
    auto [place, added] = keys_.try_emplace(std::string(table));
    if (added)
      for (const auto& column : shapes_.find(table)->second.columns)
        if (column.key) place->second.push_back(column.name);
    return place->second;
  }

 private:
  std::map<std::string, database::TableShape, std::less<>>& shapes_;
  std::map<std::string, std::vector<std::string>> names_;
  std::map<std::string, std::vector<std::string>> keys_;
  std::vector<PackageRepair>& repairs_;
  std::chrono::system_clock::time_point now_;
};

// The audio entries a meeting brings, as (entry name, file name) pairs, each file name once, and
// the names of the recordings it lists that the archive does not hold.
struct MeetingAudio {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> missing;
};

MeetingAudio meeting_audio(const PackageArchive& package, const ManifestMeeting& m) {
  MeetingAudio found;
  std::set<std::string> names;
  for (const auto& listed : m.audio) {
    auto name = package_audio_name(listed);
    // The folder's mark of an import under way is no audio.
    if (!name || *name == audio::importing_file_name) continue;
    auto entry = fmt::format("audio/{}/{}", m.id, listed);
    if (!package.find(entry)) {
      found.missing.push_back(std::move(*name));
      continue;
    }
    if (!names.insert(*name).second) continue;
    found.files.emplace_back(std::move(entry), std::move(*name));
  }
  // Each missing name once, in the listed order; one the archive holds under another listed name
  // is not missing.
  std::set<std::string> told;
  std::erase_if(found.missing, [&](const std::string& name) { return names.contains(name) || !told.insert(name).second; });
  return found;
}

// A meeting's project membership whose project is neither here nor in the package would break
// the membership's reference; the meeting then comes without a project.
bool project_exists(database::Connection& connection, const json& row) {
  auto project = row.find("project_id");
  if (project == row.end() || !project->is_string()) return false;
  auto counted = connection.query("SELECT COUNT(*) FROM projects WHERE id = ?", project->get<std::string>());
  return counted.step() && counted.get<std::int64_t>(0) > 0;
}

std::string new_id(std::string_view prefix) { return fmt::format("{}-{}", prefix, new_uuid_v4()); }

// What an entry holds, told to the user: a meeting's document by the meeting's title, a recording
// by its file name and its meeting's title (the entry's own name holds the meeting's id). An entry
// without one (the manifest) is told by its name.
struct EntrySubject {
  std::string meeting_title;
  std::string file;  // empty: the meeting's document
};

// An entry whose bytes cannot be taken out of the archive, said in the user's language: another
// ZIP tool packed it with a method this reader lacks (Deflate64, for one), or its bytes are
// damaged. The sentence comes with its kind's code, so the page shows it as it is. The ZIP
// reader's own words, and the entry's name, go to the log.
std::string unreadable_entry_text(InterfaceLanguage language, std::string_view name, const EntryError& error,
                                  const std::optional<EntrySubject>& subject = std::nullopt) {
  LOG_WARN(log_target, "qvpkg: {} cannot be read: {}", name, error.text);
  // libarchive: "Unsupported ZIP compression method (9: deflation-64-bit)".
  const bool method = error.text.starts_with("Unsupported ZIP compression method");
  const FailureKind kind = method ? FailureKind::file_unreadable : FailureKind::file_damaged;
  if (!subject)
    return failure_text_with(kind, lookup_message(language, method ? "qvpkg.unreadable.method" : "qvpkg.unreadable.damaged",
                                                  {{"entry", std::string(name)}}));
  if (subject->file.empty())
    return failure_text_with(kind, lookup_message(language, method ? "qvpkg.unreadable.meetingMethod"
                                                                   : "qvpkg.unreadable.meetingDamaged",
                                                  {{"meeting", subject->meeting_title}}));
  return failure_text_with(kind, lookup_message(language, method ? "qvpkg.unreadable.recordingMethod"
                                                                 : "qvpkg.unreadable.recordingDamaged",
                                                {}, {{"file", subject->file}, {"meeting", subject->meeting_title}}));
}

UnreadableText unreadable_in(InterfaceLanguage language) {
  return [language](std::string_view name, const EntryError& error) { return unreadable_entry_text(language, name, error); };
}

// The manifest, read and checked. A package zipped again with a password, or whose files were
// zipped again together with their folder (the folder compressed in place of its contents), is
// refused as one without a manifest it can open at its root is, saying what to zip instead; the
// sentence comes with its kind's code, so the page shows it as it is.
Outcome<Manifest> read_manifest(const PackageArchive& package, InterfaceLanguage language) {
  auto manifest = read_package_manifest(package, unreadable_in(language));
  if (manifest || manifest.error() != "bad_package|manifest.json missing") return manifest;
  auto refused = [&](std::string_view key, const MessagePlaceholders& values = {}) {
    return failed(failure_text_with(FailureKind::file_unreadable, lookup_message(language, key, values)));
  };
  if (const PackageEntry* entry = package.find("manifest.json"); entry && entry->encrypted)
    return refused("qvpkg.encrypted");
  for (const auto& entry : package.entries()) {
    std::string_view name = entry.name;
    if (!name.ends_with("/manifest.json") || name.starts_with("__MACOSX/")) continue;
    auto folder = name.substr(0, name.size() - std::string_view("/manifest.json").size());
    // "./manifest.json": the files zipped from inside their folder by a tool that names them so.
    if (folder == ".") return refused("qvpkg.dotNames");
    if (folder.starts_with("./")) folder.remove_prefix(2);
    return refused("qvpkg.inFolder", {{"folder", std::string(folder)}});
  }
  return manifest;
}

}  // namespace

std::optional<ConflictPolicy> conflict_policy_from(std::string_view text) {
  if (text == "overwrite") return ConflictPolicy::overwrite;
  if (text == "copy") return ConflictPolicy::copy;
  if (text == "skip") return ConflictPolicy::skip;
  return std::nullopt;
}

bool meeting_exists(database::Connection& connection, const std::string& id) {
  auto row = connection.query("SELECT COUNT(*) FROM meetings WHERE id = ?", id);
  return row.step() && row.get<std::int64_t>(0) > 0;
}

bool meeting_in_trash(database::Connection& connection, const std::string& id) {
  auto row = connection.query("SELECT COUNT(*), COUNT(deleted_at) FROM meetings WHERE id = ?", id);
  return row.step() && row.get<std::int64_t>(0) > 0 && row.get<std::int64_t>(0) == row.get<std::int64_t>(1);
}

std::expected<PackagePreview, std::string> preview_package(database::ConnectionPool& pool, const fs::path& path,
                                                           InterfaceLanguage language) {
  auto package = PackageArchive::open(path);
  if (!package) return std::unexpected(package.error());
  auto manifest = read_manifest(*package, language);
  if (!manifest) return std::unexpected(manifest.error());
  PackagePreview preview{.path = utf8_lossy(path.string()), .app_version = manifest->app_version,
                         .exported_at = manifest->exported_at, .meetings = {}};
  try {
    for (const auto& meeting : manifest->meetings) {
      auto connection = pool.acquire();
      preview.meetings.push_back({meeting.id, meeting.title, meeting_exists(*connection, meeting.id), !meeting.audio.empty(),
                                  meeting_in_trash(*connection, meeting.id)});
    }
  } catch (const database::DatabaseError& error) {
    return std::unexpected(error_text(error));
  }
  return preview;
}

std::string imported_folder_name(std::string_view title, std::chrono::system_clock::time_point when) {
  using meeting_search::decode_utf8, meeting_search::encode_utf8, meeting_search::trim_white_space;
  std::u32string chars = decode_utf8(title);
  chars.resize(whole_letters_end(chars, 60));
  for (auto& c : chars) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      c = U'_';
  }
  std::u32string name(trim_white_space(chars));
  while (!name.empty() && name.back() == U'.') name.pop_back();
  if (auto kept = whole_letters_in_bytes(name, max_folder_name_bytes); kept < name.size()) {
    // A cut may fall after a space or a point: the name ends as an uncut one does.
    name = trim_white_space(std::u32string_view(name).substr(0, kept));
    while (!name.empty() && name.back() == U'.') name.pop_back();
  }
  std::string text = encode_utf8(name);
  if (text.empty()) text = "meeting";
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm local = tovrinax::local_time(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return fmt::format("{}_{}_imported", text, stamp);
}

namespace {

using Clock = std::chrono::steady_clock;

// Meetings written in one transaction before it is committed: one commit per meeting would make
// a package of twenty thousand short meetings wait on the disk twenty thousand times. Each meeting
// is still written whole or not at all, inside a savepoint of its own.
constexpr std::size_t meetings_per_commit = 500;
constexpr auto commit_every = std::chrono::milliseconds(500);
constexpr std::size_t rows_between_stop_checks = 1000;
// A meeting whose document is at least this large is written in a transaction of its own instead
// of a savepoint inside the batch's: inside a savepoint SQLite copies every page each of its
// statements touches to a journal first, which more than doubles the time of a meeting of a
// million lines, while one more commit costs little beside such a meeting.
constexpr std::uint64_t own_transaction_bytes = 1u << 20;

struct Stopped {};

// A refusal raised while a document is read row by row, with the whole error text.
struct Refused {
  std::string text;
};

// Reports progress a few times a second, and always when a stage starts or reaches its total, so
// the page shows each stage from nothing done to all of it; never the same report twice running.
class ProgressReport {
 public:
  explicit ProgressReport(const PackageImportControl& control) : control_(control) {}
  void operator()(std::string_view stage, std::uint64_t done, std::uint64_t total, bool force = false) {
    if (!control_.progress) return;
    auto now = Clock::now();
    bool same_stage = stage == last_.stage;
    if (same_stage && done == last_.done && total == last_.total) return;
    if (!force && done < total && same_stage && now - last_time_ < std::chrono::milliseconds(250)) return;
    last_time_ = now;
    last_ = {std::string(stage), done, total};
    control_.progress(last_);
  }

 private:
  const PackageImportControl& control_;
  Clock::time_point last_time_{};
  PackageImportProgress last_;
};

// What an import takes from the archive: each entry once, into a file of the staging folder.
struct Wanted {
  enum class Kind { meeting, project, audio } kind;
  fs::path staged;
  bool read = false;
  std::optional<EntrySubject> subject;  // a meeting's document or recording
};

std::optional<std::string> write_all(InterfaceLanguage language, int fd, const fs::path& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return disk_failure(language, "cannot write", file, written < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// A document too large to take in, as its refusal names it: a meeting's by the meeting's title, as
// the sentence's subject; its entry's name holds the meeting's id.
std::string told_entry(InterfaceLanguage language, std::string_view name, const std::optional<EntrySubject>& subject) {
  if (!subject || !subject->file.empty()) return std::string(name);
  return lookup_message(language, "qvpkg.tooLarge.meeting", {{"meeting", subject->meeting_title}});
}

std::string too_large_text(InterfaceLanguage language, const DocumentError& error, std::string_view told) {
  std::string_view key = error.text.starts_with("a row") ? "qvpkg.tooLarge.row" : "qvpkg.tooLarge.value";
  return "too_large|" + lookup_message(language, key, {{"entry", std::string(told)}});
}

// Opens a staged document for a read row by row.
std::ifstream open_document(const fs::path& staged, std::vector<char>& buffer) {
  std::ifstream input;
  buffer.resize(1 << 20);
  input.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  input.open(staged, std::ios::binary);
  return input;
}

// Reads one staged document row by row; a refusal or a stop thrown by `sink` passes through. A
// document too large to take in is told as `told`.
std::optional<std::string> read_rows(InterfaceLanguage language, const fs::path& staged, std::string_view name,
                                     std::string_view told, const PlaceOf& places, const RowSink& sink) {
  std::vector<char> buffer;
  auto input = open_document(staged, buffer);
  if (!input) return disk_failure(language, "cannot read", staged, errno);
  auto failure = read_document_rows(input, places, sink);
  if (!failure) return std::nullopt;
  if (failure->too_large) return too_large_text(language, *failure, told);
  return fmt::format("bad_package|{}: {}", name, failure->text);
}

PlaceOf project_document_places(const std::vector<std::string>& project_columns,
                                const std::vector<std::string>& term_columns, bool project, bool terms) {
  return [&, project, terms](const std::vector<std::string>& keys) -> RowPlace {
    if (keys.size() != 1) return {};
    if (project && keys[0] == "project") return {RowPlace::Kind::row, "projects", &project_columns};
    if (terms && keys[0] == "glossary_terms") return {RowPlace::Kind::rows, "glossary_terms", &term_columns};
    return {};
  };
}

const PackageTable* package_table(std::string_view name) {
  for (const auto& table : PACKAGE_TABLES)
    if (table.name == name) return &table;
  return nullptr;
}

// A copy's transcript ids: the same package id always becomes the same new id within one copy,
// so a split_from follows its line to its new id whatever the order of the rows, without a table of
// every id of the meeting.
std::string copied_transcript_id(std::string_view salt, std::string_view id) {
  Sha256 digest;
  digest.update(salt);
  digest.update(std::string_view("\n", 1));
  digest.update(id);
  std::string hex = digest.hex().substr(0, 32);
  hex[12] = '4';
  hex[16] = "89ab"[std::string_view("0123456789abcdef").find(hex[16]) & 3];
  return fmt::format("transcript-{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

// The package's line ids that other meetings here hold, and the ids the meeting's lines took
// instead, kept in the database (a meeting sent again after a merge may bring a million of them).
// The lines split from them follow them to their new ids in one pass over the meeting's lines,
// whichever came first in the package.
class MovedLines {
 public:
  explicit MovedLines(database::Connection& db) : db_(db) {}
  MovedLines(const MovedLines&) = delete;
  MovedLines& operator=(const MovedLines&) = delete;

  void add(const std::string& old_id, const std::string& new_id) {
    if (!insert_) {
      db_.execute_script("CREATE TEMP TABLE IF NOT EXISTS package_moved_lines (old_id TEXT PRIMARY KEY, new_id TEXT NOT NULL)");
      insert_.emplace(db_.prepare("INSERT OR REPLACE INTO temp.package_moved_lines (old_id, new_id) VALUES (?, ?)"));
    }
    insert_->reset();
    insert_->bind(1, old_id);
    insert_->bind(2, new_id);
    insert_->run();
  }

  void follow(const std::string& meeting_id) {
    if (!insert_) return;
    insert_.reset();
    db_.execute(
        "UPDATE transcripts SET split_from = (SELECT new_id FROM temp.package_moved_lines WHERE old_id = transcripts.split_from) "
        "WHERE meeting_id = ? AND split_from IN (SELECT old_id FROM temp.package_moved_lines)",
        meeting_id);
    db_.execute_script("DROP TABLE temp.package_moved_lines");
  }

 private:
  database::Connection& db_;
  std::optional<database::Statement> insert_;
};

// The meetings of one transaction, and what comes after its commit.
struct WrittenMeeting {
  std::string target;
  bool copy = false;
  bool existed = false;
  std::uint64_t audio_files = 0;
  std::optional<std::string> folder_path;
  std::string title;                       // as the package lists it
  std::vector<std::string> missing_audio;  // recordings it lists and does not hold
};

class MeetingBatch {
 public:
  explicit MeetingBatch(database::ConnectionPool& pool) : pool_(pool) {}
  database::Connection& connection() {
    if (!transaction_) {
      connection_.emplace(pool_.acquire());
      transaction_.emplace(**connection_, database::Transaction::Begin::immediate);
      segments_.emplace(**connection_);
      rows_.emplace(**connection_, &*segments_);
      started_ = Clock::now();
    }
    return **connection_;
  }
  // The rows and the lines of the connection's transaction; call connection() first.
  package_rows::PackageRowWriter& rows() { return *rows_; }
  database::SegmentBulkWrite& segments() { return *segments_; }
  bool due() const { return transaction_ && (written.size() >= meetings_per_commit || Clock::now() - started_ >= commit_every); }
  // Undoes everything written since the last commit and gives the connection back.
  void roll_back() {
    rows_.reset();
    segments_.reset();
    transaction_.reset();
    connection_.reset();
    written.clear();
  }
  // Commits the meetings written so far and gives the connection back.
  void commit() {
    rows_.reset();
    if (transaction_) {
      segments_->finish();
      transaction_->commit();
    }
    segments_.reset();
    transaction_.reset();
    connection_.reset();
  }
  std::vector<WrittenMeeting> written;

 private:
  database::ConnectionPool& pool_;
  std::optional<database::PooledConnection> connection_;
  std::optional<database::Transaction> transaction_;
  std::optional<database::SegmentBulkWrite> segments_;  // the lines are indexed once, at the commit
  std::optional<package_rows::PackageRowWriter> rows_;
  Clock::time_point started_;
};

// A meeting's combined audio, once its rows are committed.
void rebuild_parts_audio(audio::FfmpegLocation& ffmpeg_at,
                         database::ConnectionPool& pool, const WrittenMeeting& meeting) {
  std::error_code error;
  if (!meeting.folder_path || !fs::is_directory(*meeting.folder_path, error)) return;
  try {
    std::size_t parts = 0;
    {
      auto connection = pool.acquire();
      parts = meeting_parts::load_recording_parts(*connection, meeting.target).size();
    }
    if (parts > 1) {
      if (auto rebuilt = meeting_parts::rebuild_combined_part_audio(ffmpeg_at, pool, meeting.target, *meeting.folder_path); !rebuilt)
        LOG_WARN(log_target, "qvpkg: combined audio rebuild failed: {}", rebuilt.error());
    }
  } catch (const std::exception& failure) {
    LOG_WARN(log_target, "qvpkg: combined audio rebuild failed: {}", failure.what());
  }
}

using TableShapes = std::map<std::string, database::TableShape, std::less<>>;

// What the import reads of the archive, each entry once, and how many bytes that is.
struct Reading {
  std::map<std::string, Wanted, std::less<>> wanted;
  std::uint64_t bytes = 0;
};

// What the import reads: every meeting's document (which must be there), the projects' documents
// (passed over when missing) and the meetings' audio. Everything that can refuse the package is
// checked before anything lands among the recordings.
std::expected<Reading, std::string> plan_reading(const PackageArchive& package, const Manifest& manifest,
                                                 const fs::path& recordings_folder, InterfaceLanguage language) {
  Reading reading;
  auto& wanted = reading.wanted;
  std::uint64_t audio_bytes = 0;
  auto want = [&](const std::string& name, Wanted::Kind kind, std::optional<EntrySubject> subject = std::nullopt) {
    if (wanted.contains(name)) return;
    wanted.emplace(name, Wanted{kind, {}, false, std::move(subject)});
    reading.bytes += package.find(name)->size;
  };
  for (const auto& meeting : manifest.meetings) {
    auto name = fmt::format("meetings/{}.json", meeting.id);
    const PackageEntry* entry = package.find(name);
    if (!entry || entry->encrypted) return std::unexpected(fmt::format("bad_package|{} missing", name));
    if (entry->size > max_document_bytes) return std::unexpected(fmt::format("bad_package|{} is too large", name));
    want(name, Wanted::Kind::meeting, EntrySubject{meeting.title, {}});
    for (const auto& [audio, file] : meeting_audio(package, meeting).files) {
      audio_bytes += package.find(audio)->size;
      want(audio, Wanted::Kind::audio, EntrySubject{meeting.title, file});
    }
  }
  for (const auto& project_id : manifest.projects) {
    auto name = fmt::format("projects/{}.json", project_id);
    const PackageEntry* entry = package.find(name);
    if (entry && !entry->encrypted && entry->size <= max_document_bytes) want(name, Wanted::Kind::project);
  }
  if (audio_bytes > package.file_size() * max_audio_ratio + (1u << 20))
    return std::unexpected(fmt::format("bad_package|the audio entries declare {} bytes, more than a package of {} bytes holds",
                                       audio_bytes, package.file_size()));
  if (reading.bytes > 0) {
    auto space = platform::free_bytes(recordings_folder);
    if (space && *space < reading.bytes + kept_free_bytes)
      return std::unexpected(
          "disk|" + lookup_message(language, "qvpkg.noRoom",
                                   {{"size", written_number(language, (reading.bytes + kept_free_bytes + (1u << 20) - 1) >> 20)}}));
  }
  return reading;
}

// One pass over the archive, each wanted entry into a file of its own in the staging folder.
// Returns whether a stop cut it short. A project document that cannot be read is passed over, as a
// missing one is; any other entry refuses the package.
std::expected<bool, std::string> read_wanted(const PackageArchive& package, const Manifest& manifest, Reading& reading,
                                             const Staging& staging, const fs::path& recordings_folder,
                                             const PackageImportControl& control, ProgressReport& report) {
  auto& wanted = reading.wanted;
  const std::uint64_t wanted_bytes = reading.bytes;
  auto stopped = [&] { return control.stop.stop_requested(); };
  std::size_t number = 0;
  for (auto& [name, entry] : wanted)
    entry.staged = staging.file(++number, entry.kind == Wanted::Kind::audio ? "audio" : "json");
  std::uint64_t read_bytes = 0;
  report("read", 0, wanted_bytes, true);
  bool cut_short = false;
  auto failed = package.read_each([&](const PackageEntry& listed) -> std::optional<PackageArchive::Sink> {
    auto found = wanted.find(listed.name);
    if (found == wanted.end() || cut_short) return std::nullopt;
    Wanted& entry = found->second;
    int fd = ::open(entry.staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return [&, error = errno, staged = entry.staged](std::string_view) -> std::optional<std::string> {
      return disk_failure(control.language, "cannot write", staged, error);
    };
    entry.read = true;
    auto file = std::make_shared<platform::UniqueFd>(fd);
    auto watch = std::make_shared<LongTextWatch>();
    auto since_check = std::make_shared<std::uint64_t>(0);
    bool document = entry.kind != Wanted::Kind::audio;
    return [&, file, watch, since_check, document, told = told_entry(control.language, listed.name, entry.subject),
            staged = entry.staged](std::string_view piece) -> std::optional<std::string> {
      if (stopped()) {
        cut_short = true;
        return std::string("stopped");
      }
      if (document && !watch->pass(piece))
        return "too_large|" + lookup_message(control.language, "qvpkg.tooLarge.text", {{"entry", told}});
      if (!document && (*since_check += piece.size()) >= free_space_check_bytes) {
        *since_check = 0;
        auto space = platform::free_bytes(recordings_folder);
        if (space && *space < kept_free_bytes) return "disk|" + lookup_message(control.language, "qvpkg.noRoomLeft");
      }
      read_bytes += piece.size();
      report("read", read_bytes, wanted_bytes);
      return write_all(control.language, file->get(), staged, piece);
    };
  }, [&](const PackageEntry& listed, const EntryError& error) {
    // A project document that cannot be read is passed over, as a missing one is, and the
    // entries after it are still read; a stop or the disk ends the read.
    auto found = wanted.find(listed.name);
    if (cut_short || found == wanted.end() || found->second.kind != Wanted::Kind::project || error.text.starts_with("disk|"))
      return false;
    LOG_WARN(log_target, "qvpkg: {} passed over: {}", listed.name, error.text);
    found->second.read = false;
    return true;
  });
  if (cut_short) return true;
  if (failed) {
    auto it = wanted.find(failed->name);
    const std::string& text = failed->error.text;
    // Not the disk's fault, nor the user's to mend there: the package is to be had again.
    if (failed->error.unreadable && (it == wanted.end() || it->second.kind != Wanted::Kind::project))
      return std::unexpected(unreadable_entry_text(control.language, failed->name, failed->error,
                                                   it == wanted.end() ? std::nullopt : it->second.subject));
    if (it != wanted.end() && it->second.kind == Wanted::Kind::audio)
      return std::unexpected(text.starts_with("disk|") || text.starts_with("bad_package|") ? text
                                                                                           : fmt::format("disk|{}", text));
    if (it == wanted.end() || it->second.kind == Wanted::Kind::meeting || text.starts_with("disk|"))
      return std::unexpected(text);
    it->second.read = false;
  }
  // Every entry has been gone through, a project document passed over too: the read has ended.
  if (read_bytes < wanted_bytes) report("read", wanted_bytes, wanted_bytes);
  for (const auto& meeting : manifest.meetings) {
    auto name = fmt::format("meetings/{}.json", meeting.id);
    if (!wanted.at(name).read) return std::unexpected(fmt::format("bad_package|{} missing", name));
  }
  return false;
}

// Every document is checked before anything is written: JSON by the strict rules, within the
// budget, and a meeting's with a meeting row. A project document that fails is passed over.
// Returns whether a stop came first.
std::expected<bool, std::string> check_documents(Reading& reading, const TableShapes& shapes, RowRules& rules,
                                                 const PackageImportControl& control, ProgressReport& report) {
  auto& wanted = reading.wanted;
  auto stopped = [&] { return control.stop.stop_requested(); };
  auto columns_of = [&](std::string_view table) -> const std::vector<std::string>* {
    if (!shapes.contains(table)) return nullptr;
    return &rules.columns(table);
  };
  std::size_t checked = 0;
  // The documents the read took; a project document passed over there is not checked.
  const auto documents = static_cast<std::uint64_t>(std::count_if(wanted.begin(), wanted.end(), [](const auto& item) {
    return item.second.kind != Wanted::Kind::audio && item.second.read;
  }));
  report("check", 0, documents, true);
  for (auto& [name, entry] : wanted) {
    if (entry.kind == Wanted::Kind::audio || !entry.read) continue;
    if (stopped()) return true;
    std::size_t meeting_rows = 0;
    auto problem = read_rows(control.language, entry.staged, name, told_entry(control.language, name, entry.subject),
                             entry.kind == Wanted::Kind::meeting
                                 ? meeting_document_places(columns_of)
                                 : project_document_places(rules.columns("projects"), rules.columns("glossary_terms"), true, true),
                             [&](const std::string& table, json&) { meeting_rows += table == "meetings"; });
    report("check", ++checked, documents);
    if (entry.kind == Wanted::Kind::project) {
      if (problem) {
        LOG_WARN(log_target, "qvpkg: {} passed over: {}", name, *problem);
        entry.read = false;
      }
      continue;
    }
    if (problem) return std::unexpected(*problem);
    if (meeting_rows == 0) return std::unexpected(fmt::format("bad_package|{} holds no meeting row", name));
  }
  return false;
}

// What the user is told of the package's projects that could not be read (damaged, cut, missing or
// too large), whose meetings come all the same: each by its name where the library holds it
// already, the others counted in one notice; the package names a project by its id alone.
std::vector<std::string> unread_project_notices(database::ConnectionPool& pool, const Manifest& manifest,
                                                const Reading& reading, InterfaceLanguage language) {
  std::vector<std::string> notices;
  std::uint64_t unnamed = 0;
  auto connection = pool.acquire();
  for (const auto& project_id : manifest.projects) {
    auto found = reading.wanted.find(fmt::format("projects/{}.json", project_id));
    if (found != reading.wanted.end() && found->second.read) continue;
    auto named = connection->query("SELECT name FROM projects WHERE id = ?", project_id);
    if (named.step())
      notices.push_back(lookup_message(language, "qvpkg.projectUnread", {}, {{"name", named.get<std::string>(0)}}));
    else
      ++unnamed;
  }
  if (unnamed > 0)
    notices.push_back(lookup_message(language, "qvpkg.projectsUnread", {{"n", written_number(language, unnamed)}}));
  return notices;
}

// The projects the library does not hold yet, then their terms, which refer to them; the terms of
// a project it holds are added where it lacks them.
std::optional<std::string> import_projects(database::ConnectionPool& pool, const Manifest& manifest,
                                           const Reading& reading, RowRules& rules, InterfaceLanguage language) {
  const auto& wanted = reading.wanted;
  for (const auto& project_id : manifest.projects) {
    auto found = wanted.find(fmt::format("projects/{}.json", project_id));
    if (found == wanted.end() || !found->second.read) continue;
    auto connection = pool.acquire();
    // A project comes whole with its terms or not at all.
    database::Transaction transaction(*connection);
    auto counted = connection->query("SELECT COUNT(*) FROM projects WHERE id = ?", project_id);
    bool project_exists = counted.step() && counted.get<std::int64_t>(0) > 0;
    counted.reset();
    // The project first, then its terms, which refer to it.
    for (bool project_pass : {true, false}) {
      if (project_pass && project_exists) continue;
      auto problem = read_rows(
          language, found->second.staged, found->first, found->first,
          project_document_places(rules.columns("projects"), rules.columns("glossary_terms"), project_pass, !project_pass),
          [&](const std::string& table, json& row) {
            if (table == "projects") {
              if (rules.keep("projects", row, {}, {})) insert_package_row(*connection, "projects", row, rules.columns("projects"));
              return;
            }
            auto text_of = [&](const char* key) {
              auto value = row.find(key);
              return value != row.end() && value->is_string() ? value->get<std::string>() : std::string();
            };
            // A project holds each word once: the package's term for a word the glossary here has
            // under another id would replace it, with the forms and the note entered here. The
            // term here stays as it is, as one under the package's own id does.
            auto exists = connection->query(
                "SELECT COUNT(*) FROM glossary_terms WHERE id = ? OR (project_id = ? AND term = ?)", text_of("id"),
                text_of("project_id"), text_of("term"));
            bool term_exists = exists.step() && exists.get<std::int64_t>(0) > 0;
            exists.reset();
            if (!term_exists && rules.keep("glossary_terms", row, {}, {}))
              insert_package_row(*connection, "glossary_terms", row, rules.columns("glossary_terms"));
          });
      if (problem) return problem;
    }
    transaction.commit();
  }

  return std::nullopt;
}

// Writes the meetings, a batch of them in each transaction, and rebuilds the combined audio of
// those with a folder once committed. A stop keeps the meetings written before it.
std::expected<void, std::string> write_meetings(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                                const fs::path& recordings_folder, const PackageArchive& package,
                                                const Manifest& manifest, const Reading& reading, RowRules& rules,
                                                ConflictPolicy policy, const PackageImportControl& control,
                                                ProgressReport& report, PackageImportResult& totals,
                                                std::vector<fs::path>& folders) {
  const auto& wanted = reading.wanted;
  auto stopped = [&] { return control.stop.stop_requested(); };
  MeetingBatch batch(pool);
  auto finish_batch = [&] {
    batch.commit();
    const bool any = !batch.written.empty();
    for (const auto& written : batch.written) {
      if (written.folder_path) platform::remove_file_quietly(fs::path(*written.folder_path) / audio::importing_file_name);
      rebuild_parts_audio(ffmpeg_at, pool, written);
      if (written.folder_path) folders.emplace_back(*written.folder_path);
      totals.audio_files += written.audio_files;
      ++totals.imported;
      if (written.copy) ++totals.copied;
      else if (written.existed) ++totals.overwritten;
      totals.meeting_ids.push_back(written.target);
      for (const auto& file : written.missing_audio)
        totals.recording_notices.push_back(lookup_message(control.language, "qvpkg.recordingMissing", {},
                                                          {{"file", file}, {"meeting", written.title}}));
    }
    batch.written.clear();
    if (any && control.committed) control.committed(totals, manifest.meetings.size());
  };
  std::size_t done = 0;
  report("write", 0, manifest.meetings.size(), true);
  for (const auto& meeting : manifest.meetings) {
    // The progress first: a stop asked for on seeing it leaves what it shows written.
    report("write", done, manifest.meetings.size());
    if (stopped()) {
      totals.stopped = true;
      break;
    }
    ++done;
    const auto& document = wanted.at(fmt::format("meetings/{}.json", meeting.id));
    std::error_code size_error;
    const bool alone = fs::file_size(document.staged, size_error) >= own_transaction_bytes && !size_error;
    if (alone) finish_batch();
    auto& db = batch.connection();
    bool exists = meeting_exists(db, meeting.id);
    if (exists && policy == ConflictPolicy::skip) {
      ++totals.skipped;
      if (meeting_in_trash(db, meeting.id)) ++totals.skipped_in_trash;
      continue;
    }
    const bool copy = exists && policy == ConflictPolicy::copy;
    WrittenMeeting written{copy ? new_id("meeting") : meeting.id, copy, exists, 0, std::nullopt, meeting.title, {}};
    const std::string& target = written.target;

    std::optional<fs::path> new_folder;
    auto discard_folder = [&] {
      std::error_code ignored;
      if (new_folder) fs::remove_all(*new_folder, ignored);
    };
    if (!meeting.audio.empty()) {
      // Marked before it has its name, and so until the meeting is committed: a kill before that
      // leaves a folder that no meeting names, which the next start removes.
      const std::string name = imported_folder_name(meeting.title, std::chrono::system_clock::now());
      auto folder = audio::make_import_folder(recordings_folder, control.program, control.program, [&](int attempt) {
        return attempt == 1 ? name : fmt::format("{}_{}", name, attempt);
      });
      if (!folder) {
        finish_batch();
        const auto& failure = folder.error();
        LOG_WARN(log_target, "qvpkg: {} {}: {}", failure.what, failure.where.string(), platform::os_error_text(failure.error));
        return std::unexpected("disk|" + audio::import_folder_failure_text(control.language, recordings_folder, failure));
      }
      new_folder = *folder;
      auto listed = meeting_audio(package, meeting);
      written.missing_audio = std::move(listed.missing);
      for (const auto& [entry, file] : listed.files) {
        const Wanted& staged = wanted.at(entry);
        if (!staged.read) continue;
        // A link, not a copy: the staged file is removed with the staging folder.
        std::error_code error;
        fs::create_hard_link(staged.staged, *folder / file, error);
        if (error) error = platform::copy_file_contents(staged.staged, *folder / file);
        if (error) {
          discard_folder();
          finish_batch();
          return std::unexpected(disk_failure(control.language, "cannot copy the audio into", *folder / file, error.value()));
        }
        ++written.audio_files;
      }
      written.folder_path = utf8_lossy(folder->string());
    } else if (exists && policy == ConflictPolicy::overwrite) {
      auto row = db.query("SELECT folder_path FROM meetings WHERE id = ?", meeting.id);
      if (row.step()) written.folder_path = row.get<std::optional<std::string>>(0);
    }

    const std::string copy_salt = copy ? new_uuid_v4() : std::string();
    MovedLines moved_lines(db);
    std::size_t rows = 0;
    auto write_row = [&](const std::string& table_name, json& row) {
      const PackageTable& table = *package_table(table_name);
      row[std::string(table.key)] = target;
      if (table.name == "meetings") {
        row["folder_path"] = written.folder_path ? json(*written.folder_path) : json(nullptr);
        // The manifest names every meeting: a row without a usable title takes that name.
        if (auto title = row.find("title"); title == row.end() || !title->is_string()) row["title"] = meeting.title;
        for (auto column : sharing_columns) row.erase(std::string(column));
        if (copy) {
          auto title = row.find("title");
          std::string text = title != row.end() && title->is_string() ? title->get<std::string>() : std::string();
          row["title"] = text + " (2)";
        }
      } else if (copy && table.name == "transcripts") {
        for (const char* key : {"id", "split_from"}) {
          auto value = row.find(key);
          if (value != row.end() && value->is_string()) *value = copied_transcript_id(copy_salt, value->get<std::string>());
        }
        if (!row.contains("id")) row["id"] = new_id("transcript");
      } else if (copy && (table.name == "meeting_participants" || table.name == "meeting_prior_summaries")) {
        // These rows carry ids of their own; a copy must not replace the original's rows.
        if (row.contains("id") && row["id"].is_string()) row["id"] = new_uuid_v4();
      }
      if (++rows % rows_between_stop_checks == 0 && stopped()) throw Stopped{};
      if (!rules.keep(table.name, row, target, meeting.title)) return;
      if (table.name == "project_meetings" && !project_exists(db, row)) return;
      const bool own_ids =
          table.name == "transcripts" || table.name == "meeting_participants" || table.name == "meeting_prior_summaries";
      if (!own_ids || copy) {
        batch.rows().write(table.name, row, rules.columns(table.name), rules.keys(table.name));
        return;
      }
      // A row of this meeting replaces the one of the meeting it holds under its id (an earlier
      // row of the package under the same id); an id that another meeting here holds stays that
      // meeting's, and the row takes an id of its own, as a copy's rows do.
      const package_rows::PackageRowWriter::Owner owner{"meeting_id", target};
      if (batch.rows().write(table.name, row, rules.columns(table.name), rules.keys(table.name), &owner)) return;
      auto id = row.find("id");
      if (id == row.end()) return;
      // A number is stored as the column's text.
      const std::string taken = id->is_string() ? id->get<std::string>() : id->dump();
      const bool line = table.name == "transcripts";
      // A line's new id comes from the meeting and its id alone: the package's line under the same
      // id again, and an import of it again, meet it.
      *id = line ? copied_transcript_id(target, taken) : new_uuid_v4();
      if (!batch.rows().write(table.name, row, rules.columns(table.name), rules.keys(table.name), &owner)) {
        *id = line ? new_id("transcript") : new_uuid_v4();
        batch.rows().write(table.name, row, rules.columns(table.name), rules.keys(table.name));
      }
      if (line) moved_lines.add(taken, id->get<std::string>());
    };

    if (!alone) db.execute_script("SAVEPOINT package_meeting");
    // Undoes the meeting being written and keeps the ones before it.
    auto undo_meeting = [&] {
      try {
        if (alone) batch.roll_back();
        else db.execute_script("ROLLBACK TO package_meeting; RELEASE package_meeting");
      } catch (const database::DatabaseError& error) {
        LOG_WARN(log_target, "qvpkg: the meeting being written could not be undone on its own: {}", error.what());
      }
      discard_folder();
      try {
        finish_batch();
      } catch (const database::DatabaseError& error) {
        LOG_WARN(log_target, "qvpkg: the meetings written before it could not be kept: {}", error.what());
      }
    };
    try {
      std::optional<ShareRow> kept_share;
      if (exists && !copy) {
        kept_share = snapshot_share_state(db, meeting.id);
        set_aside_own_items(db, meeting.id);
        set_aside_voiceprints(db, meeting.id);
        batch.segments().deleting([&] {
          for (auto table = PACKAGE_TABLES.rbegin(); table != PACKAGE_TABLES.rend(); ++table)
            db.execute(fmt::format("DELETE FROM {} WHERE {} = ?", table->name, quoted_identifier(table->key)), meeting.id);
        });
      }
      // The meetings row first, then the rows that refer to it, in the document's order.
      for (bool meeting_row : {true, false}) {
        auto places = meeting_document_places(
            [&](std::string_view table) -> const std::vector<std::string>* {
              if ((table == "meetings") != meeting_row || !package_table(table)) return nullptr;
              return &rules.columns(table);
            },
            meeting_row ? "meetings" : "");
        if (auto problem = read_rows(control.language, document.staged, fmt::format("meetings/{}.json", meeting.id),
                                     told_entry(control.language, {}, EntrySubject{meeting.title, {}}), places, write_row)) {
          undo_meeting();
          return std::unexpected(*problem);
        }
      }
      moved_lines.follow(target);
      if (kept_share) restore_share_state(db, target, *kept_share);
      if (exists && !copy) {
        put_back_own_items(db);
        put_back_voiceprints(db, target);
      }
      if (!alone) db.execute_script("RELEASE package_meeting");
    } catch (const Stopped&) {
      undo_meeting();
      totals.stopped = true;
      break;
    } catch (const database::DatabaseError&) {
      undo_meeting();
      throw;
    }
    bool has_folder = written.folder_path.has_value();
    batch.written.push_back(std::move(written));
    // A meeting with a folder has its combined audio rebuilt after its commit.
    if (alone || has_folder || batch.due()) {
      finish_batch();
      report("write", done, manifest.meetings.size(), true);
    }
  }
  finish_batch();
  report("write", done, manifest.meetings.size(), true);
  return {};
}

// The copies the meeting pages play of the written meetings' recordings that the players cannot
// play as they are (a Windows Media file, say), made as the file import makes its own: a copy of a
// long recording takes minutes, which an opening would otherwise spend before it plays. A stop
// ends the copies; those not made yet are made when their meeting is first opened.
void make_playable_copies(audio::PlayableCopies& copies, audio::FfmpegLocation& ffmpeg_at,
                          const std::vector<fs::path>& folders, const PackageImportControl& control,
                          ProgressReport& report, PackageImportResult& totals) {
  std::vector<fs::path> files;
  for (const auto& folder : folders)
    if (auto file = audio::find_meeting_audio_file(folder); file && audio::needs_playable_copy(*file))
      files.push_back(*file);
  if (files.empty()) return;
  report("playable", 0, files.size(), true);
  for (std::size_t done = 0; done < files.size(); ++done) {
    // A stop that kills FFmpeg while it makes a copy, the last one too, leaves that copy undone.
    const bool made = !control.stop.stop_requested() &&
                      audio::playable_audio_file(copies, ffmpeg_at, files[done], {.stop = control.stop}) ==
                          audio::playable_copy_path(files[done]);
    if (!made && control.stop.stop_requested()) {
      totals.stopped = true;
      return;
    }
    report("playable", done + 1, files.size(), true);
  }
}

}  // namespace

std::expected<PackageImportResult, std::string> import_package(audio::PlayableCopies& copies,
                                                               audio::FfmpegLocation& ffmpeg_at,
                                                               database::ConnectionPool& pool,
                                                               const fs::path& recordings_folder, const fs::path& path,
                                                               ConflictPolicy policy, const PackageImportControl& control) {
  auto opened = PackageArchive::open(path);
  if (!opened) return std::unexpected(opened.error());
  const PackageArchive& package = *opened;
  auto manifest = read_manifest(package, control.language);
  if (!manifest) return std::unexpected(manifest.error());
  ProgressReport report(control);
  auto reading = plan_reading(package, *manifest, recordings_folder, control.language);
  if (!reading) return std::unexpected(reading.error());
  auto staging = Staging::make(control.language, recordings_folder);
  if (!staging) return std::unexpected(staging.error());
  auto cut_short = read_wanted(package, *manifest, *reading, *staging, recordings_folder, control, report);
  if (!cut_short) return std::unexpected(cut_short.error());
  if (*cut_short) return PackageImportResult{.stopped = true};

  PackageImportResult totals;
  try {
    TableShapes shapes;
    {
      auto connection = pool.acquire();
      for (const auto& table : PACKAGE_TABLES)
        shapes[std::string(table.name)] = database::read_table_shape(*connection, table.name);
      shapes["projects"] = database::read_table_shape(*connection, "projects");
      shapes["glossary_terms"] = database::read_table_shape(*connection, "glossary_terms");
    }
    RowRules rules(shapes, totals.repairs);
    auto stopped = check_documents(*reading, shapes, rules, control, report);
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped) return PackageImportResult{.stopped = true};
    totals.project_notices = unread_project_notices(pool, *manifest, *reading, control.language);
    if (auto problem = import_projects(pool, *manifest, *reading, rules, control.language))
      return std::unexpected(*problem);
    std::vector<fs::path> folders;
    if (auto written = write_meetings(ffmpeg_at, pool, recordings_folder, package, *manifest, *reading, rules, policy,
                                      control, report, totals, folders);
        !written)
      return std::unexpected(written.error());
    if (!totals.stopped) make_playable_copies(copies, ffmpeg_at, folders, control, report, totals);
  } catch (const database::DatabaseError& error) {
    return std::unexpected(database_failure_text(pool, control.language, error));
  }
  return totals;
}

}  // namespace tovrinax::packages
