#include "packages/import.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_parts/parts.hpp"
#include "meeting_search/unicode_text.hpp"
#include "packages/reader.hpp"
#include "packages/tables.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>

namespace tovrinax::packages {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view log_target = "app_lib::qvpkg";

// What an import leaves free on the recordings' disk: the audio is refused before it would take
// the disk below this, and a copy that finds it reached (another program filled the disk
// meanwhile) stops.
constexpr std::uint64_t kept_free_bytes = 64u << 20;
constexpr std::uint64_t free_space_check_bytes = 64u << 20;

// A meeting folder name stays well under the file systems' 255-byte limit.
constexpr std::size_t max_folder_name_bytes = 200;

std::string error_text(const std::exception& error) { return error.what(); }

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

 private:
  std::map<std::string, database::TableShape, std::less<>>& shapes_;
  std::map<std::string, std::vector<std::string>> names_;
  std::vector<PackageRepair>& repairs_;
  std::chrono::system_clock::time_point now_;
};

// Space on the file system that would hold `folder` (its nearest existing parent).
std::optional<std::uint64_t> free_bytes(fs::path folder) {
  std::error_code error;
  while (!folder.empty() && !fs::exists(folder, error)) {
    if (folder == folder.parent_path()) break;
    folder = folder.parent_path();
  }
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// A new folder of its own for the meeting, never one that exists already.
std::expected<fs::path, std::string> make_meeting_folder(const fs::path& recordings, const std::string& name) {
  std::error_code error;
  fs::create_directories(recordings, error);
  if (error) return std::unexpected(fmt::format("disk|{}", error.message()));
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    fs::path folder = recordings / (attempt == 1 ? name : fmt::format("{}_{}", name, attempt));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  }
  return std::unexpected(std::string("disk|no free folder name"));
}

// Copies one audio entry into `target`; false when the archive cannot open the entry (nothing is
// left behind then).
std::expected<bool, std::string> write_audio_entry(const PackageArchive& package, const std::string& entry,
                                                   const fs::path& target) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  std::uint64_t since_check = 0;
  auto failure = package.read(entry, std::numeric_limits<std::uint64_t>::max(),
                             [&](std::string_view piece) -> std::optional<std::string> {
                               since_check += piece.size();
                               if (since_check >= free_space_check_bytes) {
                                 since_check = 0;
                                 auto space = free_bytes(target.parent_path());
                                 if (space && *space < kept_free_bytes)
                                   return std::string("disk|not enough free space left for the audio");
                               }
                               while (!piece.empty()) {
                                 auto written = ::write(fd, piece.data(), piece.size());
                                 if (written < 0 && errno == EINTR) continue;
                                 if (written <= 0) return fmt::format("disk|{}", std::strerror(errno));
                                 piece.remove_prefix(static_cast<std::size_t>(written));
                               }
                               return std::nullopt;
                             });
  bool closed = ::close(fd) == 0;
  if (failure) {
    if (failure->missing) {
      ::unlink(target.c_str());
      return false;
    }
    const auto& text = failure->text;
    return std::unexpected(text.starts_with("disk|") || text.starts_with("bad_package|") ? text
                                                                                         : fmt::format("disk|{}", text));
  }
  if (!closed) return std::unexpected(fmt::format("disk|{}", std::strerror(errno)));
  return true;
}

// The audio entries a meeting brings, as (entry name, file name) pairs, each file name once.
std::vector<std::pair<std::string, std::string>> meeting_audio(const PackageArchive& package, const ManifestMeeting& m) {
  std::vector<std::pair<std::string, std::string>> files;
  std::set<std::string> names;
  for (const auto& listed : m.audio) {
    auto name = package_audio_name(listed);
    if (!name) continue;
    auto entry = fmt::format("audio/{}/{}", m.id, listed);
    if (!package.find(entry) || !names.insert(*name).second) continue;
    files.emplace_back(std::move(entry), std::move(*name));
  }
  return files;
}

const json* meeting_row_of(const json& document) {
  auto tables = document.find("tables");
  if (tables == document.end() || !tables->is_object()) return nullptr;
  auto meetings = tables->find("meetings");
  if (meetings == tables->end() || !meetings->is_array()) return nullptr;
  for (const auto& row : *meetings)
    if (row.is_object()) return &row;
  return nullptr;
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

}  // namespace

json package_repair_json(const PackageRepair& repair) {
  return json{{"meeting_id", repair.meeting_id},
              {"meeting_title", repair.meeting_title},
              {"table", repair.repair.table},
              {"column", repair.repair.column},
              {"problem", database::problem_name(repair.repair.problem)},
              {"given", repair.repair.given},
              {"now", repair.repair.now},
              {"limit", repair.repair.limit}};
}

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

std::expected<PackagePreview, std::string> preview_package(database::ConnectionPool& pool, const fs::path& path) {
  auto package = PackageArchive::open(path);
  if (!package) return std::unexpected(package.error());
  auto manifest = read_package_manifest(*package);
  if (!manifest) return std::unexpected(manifest.error());
  PackagePreview preview{.path = utf8_lossy(path.string()), .app_version = manifest->app_version,
                         .exported_at = manifest->exported_at, .meetings = {}};
  try {
    for (const auto& meeting : manifest->meetings) {
      auto connection = pool.acquire();
      preview.meetings.push_back({meeting.id, meeting.title, meeting_exists(*connection, meeting.id), !meeting.audio.empty()});
    }
  } catch (const database::DatabaseError& error) {
    return std::unexpected(error_text(error));
  }
  return preview;
}

std::string imported_folder_name(std::string_view title, std::chrono::system_clock::time_point when) {
  using meeting_search::decode_utf8, meeting_search::encode_utf8, meeting_search::trim_white_space;
  std::u32string chars = decode_utf8(title);
  if (chars.size() > 60) chars.resize(60);
  for (auto& c : chars) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
      c = U'_';
  }
  std::u32string name(trim_white_space(chars));
  while (!name.empty() && name.back() == U'.') name.pop_back();
  std::string text = encode_utf8(name);
  while (text.size() > max_folder_name_bytes) {
    name.pop_back();
    text = encode_utf8(name);
  }
  if (text.empty()) text = "meeting";
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return fmt::format("{}_{}_imported", text, stamp);
}

void insert_package_row(database::Connection& connection, std::string_view table, const json& row,
                        const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, const json*>> kept;
  for (const auto& [key, value] : row.items())
    if (std::find(columns.begin(), columns.end(), key) != columns.end()) kept.emplace_back(key, &value);
  if (kept.empty()) return;
  std::string names, marks;
  for (const auto& [key, value] : kept) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += quoted_identifier(key);
    marks += "?";
  }
  auto statement = connection.prepare(fmt::format("INSERT OR REPLACE INTO {} ({}) VALUES ({})", table, names, marks));
  int index = 0;
  for (const auto& [key, value] : kept) {
    ++index;
    const json& v = *value;
    if (v.is_null()) statement.bind(index, nullptr);
    else if (v.is_boolean()) statement.bind(index, v.get<bool>() ? 1 : 0);
    else if (v.is_number_unsigned()) {
      auto number = v.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        statement.bind(index, static_cast<std::int64_t>(number));
      else statement.bind(index, static_cast<double>(number));
    } else if (v.is_number_integer()) statement.bind(index, v.get<std::int64_t>());
    else if (v.is_number_float()) statement.bind(index, v.get<double>());
    else if (v.is_string()) statement.bind(index, v.get_ref<const std::string&>());
    else statement.bind(index, v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  statement.run();
}

std::expected<PackageImportResult, std::string> import_package(database::ConnectionPool& pool,
                                                               const fs::path& recordings_folder, const fs::path& path,
                                                               ConflictPolicy policy) {
  auto opened = PackageArchive::open(path);
  if (!opened) return std::unexpected(opened.error());
  const PackageArchive& package = *opened;
  auto manifest = read_package_manifest(package);
  if (!manifest) return std::unexpected(manifest.error());

  // Everything that can refuse the package is checked before anything is written: every meeting
  // document must read as JSON with a meeting row, and the audio must fit on the disk.
  std::uint64_t audio_bytes = 0;
  for (const auto& meeting : manifest->meetings) {
    auto name = fmt::format("meetings/{}.json", meeting.id);
    auto document = read_package_json(package, name);
    if (!document) return std::unexpected(document.error());
    if (!meeting_row_of(*document)) return std::unexpected(fmt::format("bad_package|{} holds no meeting row", name));
    for (const auto& [entry, file] : meeting_audio(package, meeting)) audio_bytes += package.find(entry)->size;
  }
  if (audio_bytes > package.file_size() * max_audio_ratio + (1u << 20))
    return std::unexpected(fmt::format("bad_package|the audio entries declare {} bytes, more than a package of {} bytes holds",
                                       audio_bytes, package.file_size()));
  if (audio_bytes > 0) {
    auto space = free_bytes(recordings_folder);
    if (space && *space < audio_bytes + kept_free_bytes)
      return std::unexpected(fmt::format("disk|not enough free space for {} bytes of audio", audio_bytes));
  }

  PackageImportResult totals;
  try {
    std::map<std::string, database::TableShape, std::less<>> shapes;
    {
      auto connection = pool.acquire();
      for (const auto& table : PACKAGE_TABLES)
        shapes[std::string(table.name)] = database::read_table_shape(*connection, table.name);
      shapes["projects"] = database::read_table_shape(*connection, "projects");
      shapes["glossary_terms"] = database::read_table_shape(*connection, "glossary_terms");
    }
    RowRules rules(shapes, totals.repairs);

    for (const auto& project_id : manifest->projects) {
      auto document = read_package_json(package, fmt::format("projects/{}.json", project_id));
      if (!document || !document->is_object()) continue;
      auto connection = pool.acquire();
      auto counted = connection->query("SELECT COUNT(*) FROM projects WHERE id = ?", project_id);
      bool project_exists = counted.step() && counted.get<std::int64_t>(0) > 0;
      counted.reset();
      auto project = document->find("project");
      if (!project_exists && project != document->end() && project->is_object()) {
        json row = *project;
        if (rules.keep("projects", row, {}, {})) insert_package_row(*connection, "projects", row, rules.columns("projects"));
      }
      auto terms = document->find("glossary_terms");
      if (terms == document->end() || !terms->is_array()) continue;
      for (const auto& term : *terms) {
        if (!term.is_object()) continue;
        auto id = term.find("id");
        std::string term_id = id != term.end() && id->is_string() ? id->get<std::string>() : std::string();
        auto exists = connection->query("SELECT COUNT(*) FROM glossary_terms WHERE id = ?", term_id);
        bool term_exists = exists.step() && exists.get<std::int64_t>(0) > 0;
        exists.reset();
        json row = term;
        if (!term_exists && rules.keep("glossary_terms", row, {}, {}))
          insert_package_row(*connection, "glossary_terms", row, rules.columns("glossary_terms"));
      }
    }

    for (const auto& meeting : manifest->meetings) {
      auto document = read_package_json(package, fmt::format("meetings/{}.json", meeting.id));
      if (!document) return std::unexpected(document.error());
      json tables = document->is_object() && document->contains("tables") && (*document)["tables"].is_object()
                        ? (*document)["tables"]
                        : json::object();
      bool exists = false;
      {
        auto connection = pool.acquire();
        exists = meeting_exists(*connection, meeting.id);
      }
      if (exists && policy == ConflictPolicy::skip) {
        ++totals.skipped;
        continue;
      }
      const bool copy = exists && policy == ConflictPolicy::copy;
      const std::string target = copy ? new_id("meeting") : meeting.id;

      std::optional<std::string> folder_path;
      std::optional<fs::path> new_folder;
      std::uint64_t written_audio = 0;
      if (!meeting.audio.empty()) {
        auto folder = make_meeting_folder(recordings_folder,
                                          imported_folder_name(meeting.title, std::chrono::system_clock::now()));
        if (!folder) return std::unexpected(folder.error());
        new_folder = *folder;
        for (const auto& [entry, file] : meeting_audio(package, meeting)) {
          auto written = write_audio_entry(package, entry, *folder / file);
          if (!written) {
            std::error_code ignored;
            fs::remove_all(*folder, ignored);
            return std::unexpected(written.error());
          }
          if (*written) ++written_audio;
        }
        folder_path = utf8_lossy(folder->string());
      } else if (exists && policy == ConflictPolicy::overwrite) {
        auto connection = pool.acquire();
        auto row = connection->query("SELECT folder_path FROM meetings WHERE id = ?", meeting.id);
        if (row.step()) folder_path = row.get<std::optional<std::string>>(0);
      }

      try {
        auto connection = pool.acquire();
        database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
        std::optional<ShareRow> kept_share;
        if (exists && !copy) {
          kept_share = snapshot_share_state(*connection, meeting.id);
          for (auto table = PACKAGE_TABLES.rbegin(); table != PACKAGE_TABLES.rend(); ++table)
            connection->execute(fmt::format("DELETE FROM {} WHERE {} = ?", table->name, quoted_identifier(table->key)),
                                meeting.id);
        }
        std::map<std::string, std::string> transcript_ids;
        for (const auto& table : PACKAGE_TABLES) {
          auto rows = tables.find(std::string(table.name));
          if (rows == tables.end() || !rows->is_array()) continue;
          for (json row : *rows) {
            if (!row.is_object()) continue;
            row[std::string(table.key)] = target;
            if (table.name == "meetings") {
              row["folder_path"] = folder_path ? json(*folder_path) : json(nullptr);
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
                if (value == row.end() || !value->is_string()) continue;
                auto [mapped, added] = transcript_ids.try_emplace(value->get<std::string>(), std::string());
                if (added) mapped->second = new_id("transcript");
                *value = mapped->second;
              }
              if (!row.contains("id")) row["id"] = new_id("transcript");
            } else if (copy && (table.name == "meeting_participants" || table.name == "meeting_prior_summaries")) {
              // These rows carry ids of their own; a copy must not replace the original's rows.
              if (row.contains("id") && row["id"].is_string()) row["id"] = new_uuid_v4();
            }
            if (!rules.keep(table.name, row, target, meeting.title)) continue;
            if (table.name == "project_meetings" && !project_exists(*connection, row)) continue;
            insert_package_row(*connection, table.name, row, rules.columns(table.name));
          }
        }
        if (kept_share) restore_share_state(*connection, target, *kept_share);
        transaction.commit();
      } catch (const database::DatabaseError&) {
        if (new_folder) {
          std::error_code ignored;
          fs::remove_all(*new_folder, ignored);
        }
        throw;
      }
      totals.audio_files += written_audio;

      std::error_code error;
      if (folder_path && fs::is_directory(*folder_path, error)) {
        try {
          std::size_t parts = 0;
          {
            auto connection = pool.acquire();
            parts = meeting_parts::load_recording_parts(*connection, target).size();
          }
          if (parts > 1) {
            if (auto rebuilt = meeting_parts::rebuild_combined_part_audio(pool, target, *folder_path); !rebuilt)
              LOG_WARN(log_target, "qvpkg: combined audio rebuild failed: {}", rebuilt.error());
          }
        } catch (const std::exception& failure) {
          LOG_WARN(log_target, "qvpkg: combined audio rebuild failed: {}", failure.what());
        }
      }
      ++totals.imported;
      if (copy) ++totals.copied;
      else if (exists) ++totals.overwritten;
      totals.meeting_ids.push_back(target);
    }
  } catch (const database::DatabaseError& error) {
    return std::unexpected(error_text(error));
  }
  return totals;
}

}  // namespace tovrinax::packages
