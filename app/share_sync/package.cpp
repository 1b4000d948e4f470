#include "share_sync/package.hpp"
#include "platform/archive_library.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/text_basics.hpp"
#include "share_sync/foundation.hpp"
#include "summary_service/service.hpp"


#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

namespace tovrinax::share_sync {

using platform::archive_api;

namespace {

la_ssize_t append_to_buffer(archive*, void* buffer, const void* data, std::size_t size) {
  static_cast<std::string*>(buffer)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_api().archive_write_free(handle); }
};

SortedJson number_or_null(const std::optional<double>& value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

// The stored summary's Markdown when it is usable text.
std::optional<std::string> stored_markdown(const std::optional<std::string>& result) {
  if (!result) return std::nullopt;
  Json parsed = Json::parse(*result, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto normalised = summary::parse_stored_summary(std::move(parsed));
  if (!normalised.is_object()) return std::nullopt;
  auto markdown = normalised.find("markdown");
  if (markdown == normalised.end() || !markdown->is_string()) return std::nullopt;
  auto text = markdown->get<std::string>();
  if (trim_whitespace(text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<std::string, std::string> zip_json_entries(const std::vector<std::pair<std::string, SortedJson>>& entries) {
  std::string bytes;
  std::unique_ptr<archive, ArchiveFree> zip(archive_api().archive_write_new());
  auto failed = [&] {
    const char* text = archive_api().archive_error_string(zip.get());
    return std::unexpected(std::string(text ? text : "ZIP write failed"));
  };
  if (archive_api().archive_write_set_format_zip(zip.get()) != ARCHIVE_OK) return failed();
  if (archive_api().archive_write_zip_set_compression_deflate(zip.get()) != ARCHIVE_OK) return failed();
  archive_api().archive_write_set_bytes_per_block(zip.get(), 0);
  if (archive_api().archive_write_open2(zip.get(), &bytes, nullptr, append_to_buffer, nullptr, nullptr) != ARCHIVE_OK)
    return failed();
  std::set<std::string> names;
  for (const auto& [name, document] : entries) {
    if (!names.insert(name).second) return std::unexpected(fmt::format("The entry {} is given twice", name));
    auto text = document.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
    std::unique_ptr<archive_entry, decltype(platform::ArchiveFunctions::archive_entry_free)> entry(
        archive_api().archive_entry_new(), archive_api().archive_entry_free);
    archive_api().archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_api().archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_api().archive_entry_set_perm(entry.get(), 0644);
    archive_api().archive_entry_set_size(entry.get(), static_cast<la_int64_t>(text.size()));
    archive_api().archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    if (archive_api().archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK) return failed();
    if (archive_api().archive_write_data(zip.get(), text.data(), text.size()) < 0) return failed();
  }
  if (archive_api().archive_write_close(zip.get()) != ARCHIVE_OK) return failed();
  return bytes;
}

std::expected<std::optional<std::string>, CloudError> build_upload_package(database::ConnectionPool& pool,
                                                                           const std::string& meeting_id) {
  using Text = std::optional<std::string>;
  std::string title;
  Text created_at;
  SortedJson transcripts = SortedJson::array();
  Text markdown;
  try {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT title, CAST(created_at AS TEXT) AS created_at FROM meetings WHERE id = ?",
                                     meeting_id);
    if (!meeting.step()) throw database::DatabaseError::row_not_found();
    title = meeting.get<std::string>(0);
    created_at = meeting.get<Text>(1);

    auto rows = connection->query(
        "SELECT CAST(t.audio_start_time AS REAL) AS start, CAST(t.audio_end_time AS REAL) AS finish,\n"
        "                CAST(t.duration AS REAL) AS duration, t.speaker AS speaker, t.transcript AS text,\n"
        "                s.display_name AS name\n"
        "         FROM transcripts t\n"
        "         LEFT JOIN speakers s ON s.meeting_id = t.meeting_id AND s.speaker_key = t.speaker\n"
        "         WHERE t.meeting_id = ? AND t.deleted_at IS NULL\n"
        "         ORDER BY t.audio_start_time, t.rowid",
        meeting_id);
    std::map<std::string, std::size_t> numbers;
    while (rows.step()) {
      auto text = rows.get<std::string>(4);
      if (trim_whitespace(text).empty()) continue;
      auto key = rows.get<Text>(3);
      auto name = rows.get<Text>(5);
      SortedJson label = nullptr;
      if (key && !key->empty()) {
        auto number = numbers.try_emplace(*key, numbers.size() + 1).first->second;
        if (name && !trim_whitespace(*name).empty()) label = std::string(trim_whitespace(*name));
        else label = fmt::format("Speaker {}", number);
      }
      SortedJson entry = SortedJson::object();
      entry["audio_start_time"] = number_or_null(rows.get<std::optional<double>>(0));
      entry["audio_end_time"] = number_or_null(rows.get<std::optional<double>>(1));
      entry["duration"] = number_or_null(rows.get<std::optional<double>>(2));
      entry["speaker"] = std::move(label);
      entry["transcript"] = std::move(text);
      transcripts.push_back(std::move(entry));
    }
    if (transcripts.empty()) return std::nullopt;

    auto summary = connection->query("SELECT result FROM summary_processes WHERE meeting_id = ?", meeting_id);
    if (summary.step()) markdown = stored_markdown(summary.get<Text>(0));
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }

  SortedJson manifest = {{"app", "Tovrinax"},
                         {"app_version", "2.1.9"},
                         {"exported_at", database::now_time_stamp()},
                         {"format", "qvpkg"},
                         {"format_version", 1},
                         {"meetings", SortedJson::array({{{"id", meeting_id}, {"title", title}}})}};
  SortedJson summaries = SortedJson::array();
  if (markdown) summaries.push_back({{"result", SortedJson{{"markdown", *markdown}}.dump()}});
  SortedJson meeting_row = {{"created_at", created_at ? SortedJson(*created_at) : SortedJson(nullptr)}, {"title", title}};
  SortedJson document = {{"tables",
                          {{"meetings", SortedJson::array({meeting_row})},
                           {"summary_processes", std::move(summaries)},
                           {"transcripts", std::move(transcripts)}}}};
  auto archive = zip_json_entries({{"manifest.json", std::move(manifest)},
                                   {fmt::format("meetings/{}.json", meeting_id), std::move(document)}});
  if (!archive) {
    LOG_WARN(sync_target, "The upload package could not be made: {}", archive.error());
    return std::unexpected(CloudError::storage);
  }
  return std::move(*archive);
}

UploadBody package_upload_body(std::string_view package) {
  std::string boundary = "qv";
  for (char c : new_uuid_v4())
    if (c != '-') boundary.push_back(c);
  UploadBody out;
  out.content_type = fmt::format("multipart/form-data; boundary={}", boundary);
  out.bytes.reserve(package.size() + 256);
  out.bytes.append(fmt::format(
      "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"meeting.qvpkg\"\r\n"
      "Content-Type: application/zip\r\n\r\n",
      boundary));
  out.bytes.append(package);
  out.bytes.append(fmt::format("\r\n--{}--\r\n", boundary));
  return out;
}

std::optional<std::vector<std::string>> read_import_answer(std::string_view body) {
  auto parsed = parse_without_repeats(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto meetings = parsed->find("meetings");
  if (meetings == parsed->end() || !meetings->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : *meetings) {
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace tovrinax::share_sync
