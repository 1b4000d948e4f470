/*
 * Builds a ZIP package of chosen meetings: their database rows as JSON documents, their audio
 * files if asked for, the projects they belong to, and a manifest. `export_package` drives the
 * work: it reads rows through `export_table_rows`, hands them to a `PackageWriter`, and gathers
 * the manifest on the way, so the manifest goes in last. Everything is written to a partial file
 * beside the chosen path, which takes the chosen name after the archive is closed and its dates
 * are rewritten. Failures come back as strings, with "disk|" before the text of file errors met
 * here and "no_meetings" when there is nothing to export.
 */
#include "packages/export.hpp"
#include "platform/archive_library.hpp"

#include "audio/meeting_files.hpp"
#include "core/log.hpp"
#include "database/sqlite/sqlite.hpp"
#include "packages/import_staging.hpp"
#include "packages/reader.hpp"
#include "packages/tables.hpp"
#include "packages/zip_fields.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string_view>

namespace tovrinax::packages {

using platform::archive_api;

namespace fs = std::filesystem;
using nlohmann::json;

using import_staging::log_target;

namespace {

// A name as an SQL string literal, with a quote inside it doubled: it's becomes 'it''s'.
std::string quoted_literal(std::string_view name) {
  std::string text = "'";
  for (char c : name) {
    if (c == '\'') text.push_back('\'');
    text.push_back(c);
  }
  text.push_back('\'');
  return text;
}

// UTC now in RFC 3339 with "+00:00" and as many fraction digits as the time needs (0, 3, 6, 9).
std::string rfc3339_now() {
  auto now = std::chrono::system_clock::now();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(nanos / 1'000'000'000);
  long fraction = static_cast<long>(nanos % 1'000'000'000);
  std::tm utc{};
  // The reentrant call fills the caller's own `utc`, so exports on several threads do not share a
  // buffer.
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text = stamp;
  // The shortest of the three widths that loses nothing is taken: 120,000,000 ns gives ".120",
  // 120,500,000 gives ".120500" and 1 ns gives ".000000001". A whole second gets no fraction at
  // all.
  if (fraction % 1'000'000 == 0 && fraction != 0) text += fmt::format(".{:03}", fraction / 1'000'000);
  else if (fraction % 1000 == 0 && fraction != 0) text += fmt::format(".{:06}", fraction / 1000);
  else if (fraction != 0) text += fmt::format(".{:09}", fraction);
  text += "+00:00";
  return text;
}

// Freeing also closes an archive that is still open, which may write to its descriptor, so the
// descriptor has to outlive the handle.
struct WriterFree {
  void operator()(archive* handle) const { archive_api().archive_write_free(handle); }
};

// The ZIP format's time field (low half) and date field (high half) of a UTC time, in its
// two-second steps; the format's earliest time, 1 January 1980 00:00, for a time it cannot hold.
std::uint32_t zip_date_time(std::time_t stamp) {
  // Month 1 sits at bit 5 and day 1 at bit 0 with year 0 meaning 1980, which makes 0x0021 in the
  // date half and midnight in the time half.
  constexpr std::uint32_t earliest = (1u << 5 | 1u) << 16;
  std::tm utc{};
  // `tm_year` counts from 1900, so 80 is 1980 and 207 is 2107, the last year that seven bits can
  // hold.
  if (!gmtime_r(&stamp, &utc) || utc.tm_year < 80 || utc.tm_year > 207) return earliest;
  // For 15 March 2024 this is 44 << 9 | 3 << 5 | 15, or 0x586f.
  const auto date = static_cast<std::uint32_t>((utc.tm_year - 80) << 9 | (utc.tm_mon + 1) << 5 | utc.tm_mday);
  // 13:45:31 becomes 13 << 11 | 45 << 5 | 15, or 0x6daf; the odd second is lost. A leap second of
  // 60 counts as 59, since 30 in this field would be read back as second 60.
  const auto time = static_cast<std::uint32_t>(utc.tm_hour << 11 | utc.tm_min << 5 | std::min(utc.tm_sec, 59) / 2);
  return date << 16 | time;
}

// Where a directory record's ZIP64 field puts the entry's header: after the sizes that the record
// leaves to that field.
std::optional<std::uint64_t> zip64_header_at(std::string_view record, std::string_view extra) {
  std::size_t skipped = 0;
  // The ZIP64 field holds eight bytes for each figure that is saturated in the record, in a fixed
  // order: full size, packed size, header offset. With both sizes saturated the offset starts at
  // byte 16 of the field, with neither at byte 0.
  if (little_endian(record, 24, 4) == 0xffffffffu) skipped += 8;
  if (little_endian(record, 20, 4) == 0xffffffffu) skipped += 8;
  // Extra data is a chain of fields, each with a two-byte id, a two-byte size and then its bytes.
  // The step is at least four, so the walk ends even on fields of size zero.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const auto id = little_endian(extra, at, 2);
    const auto size = static_cast<std::size_t>(little_endian(extra, at + 2, 2));
    // The ZIP64 field has id 1. It is used only if it is long enough to hold the offset and lies
    // wholly inside the extra data; otherwise the walk goes on and may end without an answer.
    if (id == 1 && skipped + 8 <= size && at + 4 + size <= extra.size()) return little_endian(extra, at + 4 + skipped, 8);
    at += 4 + size;
  }
  return std::nullopt;
}

// Writes all the bytes at a fixed offset without moving the descriptor's position. A short write
// continues with the rest, an interrupted one is tried again, and a write of nothing counts as
// failure so the loop cannot spin.
bool write_at(int fd, std::uint64_t at, std::string_view bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// libarchive writes the entries' date and time fields in the computer's zone, and a package carries
// them in UTC, so that it tells the same time on every computer. They are written again in the
// finished archive on `fd`: in every record of its central directory and in the entry's header
// the record points to. The extended time field libarchive adds holds the instant itself and stays.
std::expected<void, std::string> write_dates_in_utc(int fd, std::time_t stamp) {
  const std::string unreadable = "the ZIP writer's directory could not be read back";
  struct stat status{};
  if (::fstat(fd, &status) != 0) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  const auto file_size = static_cast<std::uint64_t>(status.st_size);
  auto end = zip_end_record(fd, file_size);
  if (!end) return std::unexpected(unreadable);
  // In the end record the directory's size is at byte 12 and its offset at byte 16, four bytes
  // each. All bits set in either one means that the true figure is in the ZIP64 record.
  std::uint64_t directory_size = little_endian(end->bytes, 12, 4);
  std::uint64_t directory_at = little_endian(end->bytes, 16, 4);
  if (directory_size == 0xffffffffu || directory_at == 0xffffffffu) {
    // ZIP64: the locator just before the end record points to the record with the whole figures.
    auto locator = end->at >= 20 ? bytes_at(fd, end->at - 20, 20) : std::nullopt;
    if (!locator || locator->compare(0, 4, std::string_view("PK\x06\x07", 4)) != 0) return std::unexpected(unreadable);
    // The locator keeps the ZIP64 end record's offset at byte 8; 56 bytes is that record's fixed
    // part, enough for the size at 40 and the offset at 48.
    auto record = bytes_at(fd, little_endian(*locator, 8, 8), 56);
    if (!record || record->compare(0, 4, std::string_view("PK\x06\x06", 4)) != 0) return std::unexpected(unreadable);
    directory_size = little_endian(*record, 40, 8);
    directory_at = little_endian(*record, 48, 8);
  }
  if (directory_at + directory_size > file_size) return std::unexpected(unreadable);
  // The directory is edited in this copy and written back in one go after the loop, while the
  // entries' headers are changed in the file one by one.
  auto directory = bytes_at(fd, directory_at, static_cast<std::size_t>(directory_size));
  if (!directory) return std::unexpected(unreadable);
  const std::uint32_t fields = zip_date_time(stamp);
  // ZIP numbers are stored low byte first, so 0x586f6daf is written as af 6d 6f 58: the time
  // field, then the date field.
  const std::string field_bytes{static_cast<char>(fields & 0xff), static_cast<char>(fields >> 8 & 0xff),
                                static_cast<char>(fields >> 16 & 0xff), static_cast<char>(fields >> 24 & 0xff)};
  constexpr std::size_t record = 46;
  for (std::size_t at = 0; at + record <= directory->size();) {
    if (directory->compare(at, 4, std::string_view("PK\x01\x02", 4)) != 0) return std::unexpected(unreadable);
    const auto name_size = static_cast<std::size_t>(little_endian(*directory, at + 28, 2));
    const auto extra_size = static_cast<std::size_t>(little_endian(*directory, at + 30, 2));
    // A record is 46 fixed bytes followed by the name, the extra data and a comment, whose lengths
    // are at bytes 28, 30 and 32. The sum must be right, as the next signature is looked for
    // exactly there.
    const auto next = at + record + name_size + extra_size + static_cast<std::size_t>(little_endian(*directory, at + 32, 2));
    if (next > directory->size()) return std::unexpected(unreadable);
    std::optional<std::uint64_t> header_at = little_endian(*directory, at + 42, 4);
    if (*header_at == 0xffffffffu)
      header_at = zip64_header_at(std::string_view(*directory).substr(at, record),
                                  std::string_view(*directory).substr(at + record + name_size, extra_size));
    if (!header_at) return std::unexpected(unreadable);
    // Only an entry's own header is written to: a misread offset would otherwise write over the
    // entries' bytes.
    if (auto signature = bytes_at(fd, *header_at, 4); !signature || *signature != std::string_view("PK\x03\x04", 4))
      return std::unexpected(unreadable);
    // The same four bytes go to two places: byte 12 of the directory record and byte 10 of the
    // entry's own header. Changing one alone would leave the archive telling two different times
    // for an entry.
    directory->replace(at + 12, 4, field_bytes);
    if (!write_at(fd, *header_at + 10, field_bytes)) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
    at = next;
  }
  // A failure here or in the loop can leave old and new dates mixed in the file, so the caller
  // must treat it as a failed export and not keep the archive.
  if (!write_at(fd, directory_at, *directory)) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  return {};
}

// The archive being written and its two kinds of entries.
class PackageWriter {
 public:
  explicit PackageWriter(int fd) : handle_(archive_api().archive_write_new()), fd_(fd) {
    archive_api().archive_write_set_format_zip(handle_.get());
    // A block size of zero turns off blocking, so output is passed on as it is produced instead of
    // being gathered into blocks.
    archive_api().archive_write_set_bytes_per_block(handle_.get(), 0);
    // A constructor cannot return the failure, so it is kept for `opened()`, which has to be asked
    // before any entry is added.
    opened_ = archive_api().archive_write_open_fd(handle_.get(), fd) == ARCHIVE_OK;
    // One time serves the whole archive: every entry is stamped with it, and `finish()` writes
    // this same time into every date field.
    stamp_ = std::time(nullptr);
  }
  bool opened() const { return opened_; }
  // The ZIP writer's text, with the system's description when the system refused the write (a
  // full disk reads as such, not as a bare "Write error").
  std::string error() const {
    const char* text = archive_api().archive_error_string(handle_.get());
    std::string said = text ? std::string(text) : std::string("ZIP write failed");
    // The library's error number may be a system code or one of its own, so only these known
    // system codes are given a system description.
    switch (int code = archive_api().archive_errno(handle_.get())) {
      case ENOSPC:
      case EDQUOT:
      case EFBIG:
      case EIO:
      case EACCES:
      case EROFS:
        // The description is added only if the library's text does not hold it already, so it is
        // not said twice.
        if (std::string system = std::strerror(code); said.find(system) == std::string::npos) said += ": " + system;
        break;
      default:
        break;
    }
    return said;
  }

  // A document entry (deflate) with its whole text.
  std::expected<void, std::string> add_document(const std::string& name, const std::string& text) {
    // The compression setting applies to entries started after it, so it has to come before
    // `start_entry`; documents and audio each set their own, as the previous entry may have used
    // the other.
    archive_api().archive_write_zip_set_compression_deflate(handle_.get());
    if (auto started = start_entry(name, text.size()); !started) return started;
    // An empty text needs no data call: the header with size 0 is the whole entry.
    if (!text.empty() && archive_api().archive_write_data(handle_.get(), text.data(), text.size()) < 0)
      return std::unexpected(error());
    return {};
  }

  // An audio entry (stored; sizes of 4 GiB and more get large-file fields) copied from the file in
  // pieces.
  std::expected<void, std::string> add_audio(const std::string& name, const fs::path& file) {
    std::error_code size_error;
    // The size is fixed before copying because the entry's header announces it. Bytes added to the
    // file afterwards are left out; a file that has become shorter fails the export below.
    auto size = fs::file_size(file, size_error);
    if (size_error) return std::unexpected(fmt::format("disk|{}", size_error.message()));
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
    archive_api().archive_write_zip_set_compression_store(handle_.get());
    if (auto started = start_entry(name, size); !started) return started;
    std::vector<char> buffer(1 << 20);
    std::uintmax_t copied = 0;
    while (copied < size) {
      // Never reads past the announced size: a file of 2.5 MiB is copied in pieces of 1, 1 and 0.5
      // MiB.
      in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(buffer.size(), size - copied)));
      auto got = in.gcount();
      if (got <= 0) return std::unexpected(std::string("disk|the file ended before its size"));
      if (archive_api().archive_write_data(handle_.get(), buffer.data(), static_cast<std::size_t>(got)) < 0)
        return std::unexpected(error());
      copied += static_cast<std::uintmax_t>(got);
    }
    return {};
  }

  // Closing writes the central directory, so the dates can be rewritten only after it. The
  // descriptor must still be open then, for reading as well as writing. No entry can be added
  // after this.
  std::expected<void, std::string> finish() {
    if (archive_api().archive_write_close(handle_.get()) != ARCHIVE_OK) return std::unexpected(error());
    return write_dates_in_utc(fd_, stamp_);
  }

 private:
  std::expected<void, std::string> start_entry(const std::string& name, std::uintmax_t size) {
    // The entry describes one header and is freed on every way out; the data that follows is
    // written through the archive handle.
    std::unique_ptr<archive_entry, decltype(platform::ArchiveFunctions::archive_entry_free)> entry(
        archive_api().archive_entry_new(), archive_api().archive_entry_free);
    archive_api().archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_api().archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_api().archive_entry_set_perm(entry.get(), 0644);
    archive_api().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_api().archive_entry_set_mtime(entry.get(), stamp_, 0);
    if (archive_api().archive_write_header(handle_.get(), entry.get()) != ARCHIVE_OK) return std::unexpected(error());
    return {};
  }

  // Names are marked as UTF-8, so that every ZIP tool reads them as the reader does.
  platform::Utf8ArchiveNames utf8_names_;
  // Declared after the name setting, so the archive is created once that is in force and freed
  // before it is undone.
  std::unique_ptr<archive, WriterFree> handle_;
  int fd_;
  bool opened_ = false;
  std::time_t stamp_ = 0;
};

// Compact JSON. Text that is not valid UTF-8 gets replacement characters; by default the library
// would throw on it and end the export.
std::string document_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Reads the rows whose `key` column equals `value`, each as a JSON object made by SQLite itself.
// The columns are asked from the database, so a new column is exported unless it is listed in
// `left_out`. The table name enters the SQL as it stands and must be a fixed name, while the value
// is bound.
std::expected<std::vector<json>, std::string> export_table_rows(database::Connection& connection,
                                                               const TableRowsSelection& selection) {
  const auto& [table, key, value, left_out] = selection;
  try {
    std::vector<std::string> columns;
    auto info = connection.query(fmt::format("PRAGMA table_info({})", table));
    while (info.step()) {
      auto name = info.get<std::string>("name");
      if (std::find(left_out.begin(), left_out.end(), name) == left_out.end()) columns.push_back(std::move(name));
    }
    std::vector<json> rows;
    // SQLite reports no columns for a table it does not have, so such a table gives no rows rather
    // than an error.
    if (columns.empty()) return rows;
    std::string pairs;
    for (const auto& column : columns) {
      if (!pairs.empty()) pairs += ", ";
      auto quoted = quoted_identifier(column);
      // `json_object` refuses blobs, and one would fail the whole query, so a blob is exported as
      // null. The test is made on each value because in SQLite the type belongs to the value, not
      // to the column.
      pairs += fmt::format("{}, CASE WHEN typeof({}) = 'blob' THEN NULL ELSE {} END", quoted_literal(column), quoted, quoted);
    }
    auto select = connection.query(
        fmt::format("SELECT json_object({}) AS j FROM {} WHERE {} = ?", pairs, table, quoted_identifier(key)), value);
    while (select.step()) {
      // Parsing without exceptions: bad text gives a discarded value, which is turned into an
      // ordinary error here, since the handler below catches database errors only.
      auto parsed = json::parse(select.get<std::string>("j"), nullptr, false);
      if (parsed.is_discarded()) return std::unexpected(std::string("a row's JSON could not be read"));
      rows.push_back(std::move(parsed));
    }
    return rows;
  } catch (const database::DatabaseError& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// The audio files in a folder, sorted by path. A folder that is missing or cannot be opened gives
// an empty list, so its meeting is still exported, without audio.
std::vector<fs::path> list_meeting_audio_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return files;
  while (auto next = audio::next_audio_file_in_folder(listing)) files.push_back(*next);
  // A directory is listed in no particular order; sorting keeps the entries and the manifest's
  // audio list in the same order from one export to the next.
  std::sort(files.begin(), files.end());
  return files;
}

// The working name, in the same folder as the chosen file. "notes.qvpkg" and "notes" both give
// "notes.qvpkg.partial", and "notes.zip" gives that too, as its extension is replaced.
fs::path partial_path_for(const fs::path& chosen) {
  fs::path partial = chosen;
  if (chosen.has_extension()) return partial.replace_extension("qvpkg.partial");
  partial += ".qvpkg.partial";
  return partial;
}

std::expected<PackageExportResult, std::string> export_package(database::ConnectionPool& pool,
                                                               const PackageExportRequest& request) {
  const auto& [meeting_ids, include_audio, chosen, app_version] = request;
  // Asked before the file is opened, so an empty request leaves nothing on disk.
  if (meeting_ids.empty()) return std::unexpected(std::string("no_meetings"));
  const fs::path partial = partial_path_for(chosen);
  // Read as well as written: the finished archive's directory is read back to put its dates in UTC.
  int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Returns before the remover below exists, so a file that could not be opened is not deleted
  // either.
  if (fd < 0) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  // A failed export takes its partial file away: nothing can open half a package, and on a full
  // disk the file would keep the disk full after the user was told to free space.
  struct PartialRemover {
    // A reference to the local path above, which is declared earlier and so outlives this guard.
    const fs::path& partial;
    bool renamed = false;
    ~PartialRemover() {
      std::error_code ignored;
      if (!renamed) fs::remove(partial, ignored);
    }
  } remover{partial};
  // Declared after the remover and before the writer. Destruction runs the other way: the writer
  // is freed while the descriptor is still open, then the descriptor is closed, then a partial
  // file is removed.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // A file the user saves outside the data folder gets the permissions the user's umask gives,
  // as every other export does (the program's own umask keeps only the data folder private).
  if (::fchmod(fd, static_cast<mode_t>(platform::user_file_permissions())) != 0)
    return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  PackageWriter writer(fd);
  if (!writer.opened()) return std::unexpected(writer.error());

  Manifest manifest{.format = "qvpkg", .format_version = 1, .app = "Tovrinax", .app_version = app_version,
                    .exported_at = rfc3339_now()};
  std::uint64_t audio_files = 0;
  try {
    for (const auto& id : meeting_ids) {
      json tables = json::object();
      {
        // The connection goes back to the pool at the end of this block, so it is not held while
        // large audio files are copied.
        auto connection = pool.acquire();
        for (const auto& table : PACKAGE_TABLES) {
          auto rows = export_table_rows(*connection,
                                        {.table = table.name, .key = table.key, .value = id, .left_out = table.left_out});
          if (!rows) return std::unexpected(rows.error());
          tables[std::string(table.name)] = std::move(*rows);
        }
      }
      const json& meeting_rows = tables["meetings"];
      // An id without a meeting row, or one whose title is not text, is passed over without an
      // error. Nothing of it has been written yet, so the archive and the manifest stay in step.
      if (meeting_rows.empty() || !meeting_rows[0].contains("title") || !meeting_rows[0]["title"].is_string()) continue;
      ManifestMeeting listed{.id = id, .title = meeting_rows[0]["title"].get<std::string>(), .audio = {}};
      for (const auto& row : tables["project_meetings"]) {
        auto project = row.find("project_id");
        if (project == row.end() || !project->is_string()) continue;
        auto project_id = project->get<std::string>();
        // Projects are kept once, in the order first met: two meetings of the same project lead to
        // one project document.
        if (std::find(manifest.projects.begin(), manifest.projects.end(), project_id) == manifest.projects.end())
          manifest.projects.push_back(project_id);
      }
      if (include_audio) {
        std::optional<std::string> folder;
        {
          auto connection = pool.acquire();
          auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", id);
          // The column may be null, hence the optional; a null or empty path means that the
          // meeting has no audio to add.
          if (row.step()) folder = row.get<std::optional<std::string>>(0);
        }
        if (folder && !folder->empty()) {
          for (const auto& file : list_meeting_audio_files(*folder)) {
            auto file_name = file.filename().string();
            // A name that changes in the lossy conversion is not valid UTF-8 and cannot be an
            // entry name here, so the file is left out without failing the export.
            if (file_name.empty() || utf8_lossy(file_name) != file_name) continue;
            auto name = package_audio_name(file_name);
            if (!name) continue;
            if (auto added = writer.add_audio(fmt::format("audio/{}/{}", id, *name), file); !added)
              return std::unexpected(added.error());
            // Recorded after the copy has succeeded, under the name used inside the package, which
            // need not be the name on disk.
            listed.audio.push_back(*name);
            ++audio_files;
          }
        }
      }
      if (auto added = writer.add_document(fmt::format("meetings/{}.json", id), document_text({{"tables", tables}})); !added)
        return std::unexpected(added.error());
      // Listed only once its document is in the archive, so every meeting in the manifest has one.
      manifest.meetings.push_back(std::move(listed));
    }
    for (const auto& project_id : manifest.projects) {
      auto connection = pool.acquire();
      static constexpr std::array<std::string_view, 1> project_left_out = {"last_error"};
      auto project = export_table_rows(
          *connection, {.table = "projects", .key = "id", .value = project_id, .left_out = project_left_out});
      if (!project) return std::unexpected(project.error());
      auto terms = export_table_rows(*connection, {.table = "glossary_terms", .key = "project_id", .value = project_id});
      if (!terms) return std::unexpected(terms.error());
      // A project that is linked but has no row of its own is still written, with null as its
      // "project".
      json document = {{"glossary_terms", *terms}, {"project", project->empty() ? json(nullptr) : project->front()}};
      if (auto added = writer.add_document(fmt::format("projects/{}.json", project_id), document_text(document)); !added)
        return std::unexpected(added.error());
    }
  } catch (const database::DatabaseError& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (manifest.meetings.empty()) {
    (void)writer.finish();
    // Reached when every id was passed over. The file is a closed archive by now, but it was not
    // renamed, so the remover deletes it.
    return std::unexpected(std::string("no_meetings"));
  }
  if (auto added = writer.add_document("manifest.json", manifest_text(manifest)); !added)
    return std::unexpected(added.error());
  // Must succeed before the file is placed: until then the archive lacks its directory and its UTC
  // dates.
  if (auto finished = writer.finish(); !finished) return std::unexpected(finished.error());
  auto placed = platform::place_written_file(partial, chosen);
  // Placing can report an error although the file already stands under its chosen name, so this
  // flag, not `placed` alone, decides between failure and a warning. Once it is set, the remover
  // leaves the disk alone.
  remover.renamed = platform::stands_in_place(placed);
  if (!remover.renamed) return std::unexpected(fmt::format("disk|{}", std::strerror(placed.error().error)));
  // Whole under its name, the package is written: only the name may not outlive a power cut.
  if (!placed) LOG_WARN(log_target, "qvpkg: {}; the package is kept", placed.error().text);
  std::error_code error;
  // The package is already in place, so a size that cannot be read is reported as 0 and does not
  // fail the export.
  auto bytes = fs::file_size(chosen, error);
  return PackageExportResult{.path = utf8_lossy(chosen.string()),
                             .meetings = manifest.meetings.size(),
                             .audio_files = audio_files,
                             .bytes = error ? 0 : static_cast<std::uint64_t>(bytes)};
}

}  // namespace tovrinax::packages
