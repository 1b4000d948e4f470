#include "summary/summary_engine/model_manager.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "models/download_plan.hpp"
#include "platform/regular_file.hpp"
#include "models/model_mirror.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "summary/summary_engine/external_models.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "text/chinese.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace tovrinax {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view model_manager_log = "app_lib::summary::summary_engine::model_manager";
constexpr std::size_t write_buffer_size = 8 * 1024 * 1024;
constexpr double mib = 1048576.0;
// A wait for data is cut into slices so a cancel is seen while the server is silent.
constexpr auto wait_slice = 250ms;

std::uint64_t saturating_trunc(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The model file behind an 8 MiB write buffer.
class BufferedFile {
 public:
  ~BufferedFile() { close(); }
  std::optional<std::string> open(const fs::path& path, bool append) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_CREAT | O_TRUNC), 0600);
    if (fd_ < 0) return error_text(errno);
    buffer_.reserve(write_buffer_size);
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > write_buffer_size)
      if (auto failed = flush()) return failed;
    if (bytes.size() >= write_buffer_size) return write_all(bytes);
    buffer_.append(bytes);
    return std::nullopt;
  }
  std::optional<std::string> flush() {
    auto failed = write_all(buffer_);
    buffer_.clear();
    return failed;
  }
  std::optional<std::string> sync() {
    if (auto failed = flush()) return failed;
    if (::fsync(fd_) != 0) return error_text(errno);
    return std::nullopt;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::optional<std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return error_text(errno);
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
  }
  int fd_ = -1;
  std::string buffer_;
};

// The first four bytes must be one of the GGUF/GGML magics, in file order.
std::optional<std::string> validate_model_file(const fs::path& path) {
  auto file = platform::RegularFile::open(path);
  if (!file) return error_text(file.error());
  int fd = file.release();
  unsigned char magic[4];
  std::size_t got = 0;
  while (got < 4) {
    ssize_t n = ::read(fd, magic + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < 4) return std::string("early eof");
  for (std::string_view known : {"GGUF", "ggml", "ggjt", "ggla"})
    if (std::memcmp(magic, known.data(), 4) == 0) return std::nullopt;
  return fmt::format("Invalid model file: magic number [{}, {}, {}, {}] doesn't match GGUF/GGML", magic[0], magic[1],
                     magic[2], magic[3]);
}

std::string net_status_text(const net::NetError& error) {
  if (error.kind == net::NetErrorKind::offline) return net::net_offline_text();
  if (error.is_timeout()) return "Connection timeout - Check your internet";
  if (error.is_connect()) return "Connection failed - Check your internet";
  if (error.kind == net::NetErrorKind::http && error.failure == net::HttpFailure::body)
    return "Stream interrupted - Network unstable";
  return "Download error";
}

std::string duration_text(Clock::duration elapsed) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns >= 1000000000) return fmt::format("{:.3}s", ns / 1e9);
  if (ns >= 1000000) return fmt::format("{:.3}ms", ns / 1e6);
  if (ns >= 1000) return fmt::format("{:.3}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

void prepare_external_sources(App& app) {
  auto data = app.data_dir();
  if (!data) return;
  try {
    init_external_models(*data);
  } catch (const std::exception& error) {
    LOG_WARN(model_manager_log, "External model folders could not be scanned: {}", error.what());
  }
}

std::expected<std::shared_ptr<ModelManager>, std::string> create_initialized_manager(App& app, ModelManagerState& state,
                                                                                     bool at_startup) {
  auto root = models::current_models_root();
  if (!root) return std::unexpected(std::string("Models directory not initialized"));
  prepare_external_sources(app);
  auto manager = ModelManager::create(*root, state.limits);
  if (auto ready = manager->initialize(); !ready)
    return std::unexpected(at_startup ? "Failed to initialize ModelManager: " + ready.error() : ready.error());
  return manager;
}

}  // namespace

std::shared_ptr<ModelManager> ModelManager::create(fs::path models_dir, DownloadLimits limits) {
  LOG_INFO(model_manager_log, "Built-in AI ModelManager using directory: {}", models_dir.string());
  return std::make_shared<ModelManager>(std::move(models_dir), limits);
}

ModelManager::ModelManager(fs::path models_dir, DownloadLimits limits)
    : models_dir_(std::move(models_dir)), limits_(limits) {}

std::expected<void, std::string> ModelManager::initialize() {
  if (!platform::exists_following_links(models_dir_)) {
    std::error_code error;
    fs::create_directories(models_dir_, error);
    if (error) return std::unexpected(error.message());
    LOG_INFO(model_manager_log, "Created models directory: {}", models_dir_.string());
  }
  scan_models();
  return {};
}

fs::path ModelManager::model_file_path(const BuiltinModelEntry& row) const {
  fs::path file(row.gguf_file);
  if (file.is_absolute()) return file;
  return models::resolve_model_file_path(models_dir_, models::huggingface_repo_path(row.url),
                                         std::string(models::summary_category), row.gguf_file);
}

void ModelManager::scan_models() {
  auto started = Clock::now();
  LOG_INFO(model_manager_log, "Starting model scan in directory: {}", models_dir_.string());
  std::vector<BuiltinModelInfo> table;
  std::set<std::string> claimed;
  auto insert = [&](BuiltinModelInfo info) {
    auto same = std::find_if(table.begin(), table.end(), [&](const BuiltinModelInfo& m) { return m.name == info.name; });
    if (same != table.end()) *same = std::move(info);
    else table.push_back(std::move(info));
  };

  for (const auto& row : builtin_model_catalogue()) {
    auto path = model_file_path(row);
    LOG_DEBUG(model_manager_log, "Checking model '{}' at path: {}", row.id, path.string());
    bool downloading;
    {
      std::shared_lock lock(downloads_mutex_);
      downloading = active_downloads_.contains(row.id);
    }
    if (downloading) {
      if (auto current = get_model_info(row.id)) {
        LOG_DEBUG(model_manager_log, "Model '{}': Preserving Downloading status during scan", row.id);
        insert(std::move(*current));
        continue;
      }
    }
    BuiltinModelStatus status;
    if (!platform::exists_following_links(path)) {
      LOG_DEBUG(model_manager_log, "Model '{}': NOT FOUND", row.id);
    } else {
      std::error_code error;
      auto bytes = fs::file_size(path, error);
      if (error) {
        LOG_ERROR(model_manager_log, "Model '{}': Failed to read metadata: {}", row.id, error.message());
        status = BuiltinModelStatus::error("Failed to read metadata: " + error.message());
      } else {
        auto found = bytes >> 20;
        auto min = saturating_trunc(static_cast<double>(row.size_mb) * 0.9);
        auto max = saturating_trunc(static_cast<double>(row.size_mb) * 1.1);
        LOG_INFO(model_manager_log, "Model '{}': found {} MB (expected {}-{} MB)", row.id, found, min, max);
        if (found < min && models::is_unfinished_download(path)) {
          // A download stopped on the way (cancelled, cut off): the next one continues it.
          LOG_INFO(model_manager_log, "Model '{}': download to be continued ({} MB of {} MB)", row.id, found, row.size_mb);
        } else if (found < min || found > max) {
          LOG_WARN(model_manager_log, "Model '{}': CORRUPTED (size mismatch: {} MB, expected {} MB)", row.id, found, row.size_mb);
          status = BuiltinModelStatus::corrupted(found, min);
        } else {
          LOG_INFO(model_manager_log, "Model '{}': AVAILABLE", row.id);
          status = BuiltinModelStatus::available();
        }
      }
    }
    auto info = builtin_info_from_entry(row, path, status);
    if (status.kind == BuiltinModelStatus::Kind::not_downloaded) {
      if (auto match = match_external_model_file(row.gguf_file, row.size_mb)) {
        claimed.insert(lowercase_unicode(match->path.string()));
        info.path = match->path;
        info.status = BuiltinModelStatus::available();
        info.found_in = std::string(source_kind_json_name(match->source_kind));
      }
    }
    insert(std::move(info));
  }

  for (const auto& model : external_models_snapshot()) {
    if (claimed.contains(lowercase_unicode(model.path.string()))) continue;
    BuiltinModelInfo info;
    const auto& entry = model.entry;
    info.name = entry.id;
    info.display_name = entry.display_name;
    info.size_mb = entry.size_mb;
    info.context_size = entry.context_size;
    info.description = entry.description;
    info.gguf_file = entry.gguf_file;
    info.path = model.path;
    info.reason = model.reason;
    info.supported = model.supported;
    info.has_vision = model.has_vision;
    info.missing_parts = model.missing_parts;
    const auto& family = entry.prompt_family;
    info.family = family.starts_with("gemma") ? "gemma"
                  : family.starts_with("qwen") || family == "chatml" ? "qwen"
                                                                      : "other";
    info.recommended_vram_mb = recommended_vram_mb(entry.size_mb, entry.kv_cache_mb_per_1k);
    info.external = true;
    info.source = std::string(source_kind_json_name(model.source_kind));
    std::error_code error;
    info.status = fs::is_regular_file(model.path, error) ? BuiltinModelStatus::available()
                                                          : BuiltinModelStatus::not_downloaded();
    insert(std::move(info));
  }

  std::unique_lock lock(models_mutex_);
  models_ = std::move(table);
  LOG_INFO(model_manager_log, "Model scan complete: {} models checked in {}", models_.size(), duration_text(Clock::now() - started));
}

std::vector<BuiltinModelInfo> ModelManager::list_models() const {
  std::shared_lock lock(models_mutex_);
  return models_;
}

std::optional<BuiltinModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::shared_lock lock(models_mutex_);
  for (const auto& model : models_)
    if (model.name == id) return model;
  return std::nullopt;
}

void ModelManager::set_status(const std::string& id, BuiltinModelStatus status, std::optional<fs::path> path) {
  std::unique_lock lock(models_mutex_);
  for (auto& model : models_) {
    if (model.name != id) continue;
    model.status = std::move(status);
    if (path) model.path = std::move(*path);
    return;
  }
}

void ModelManager::finish_download(const std::string& id) {
  std::unique_lock lock(downloads_mutex_);
  active_downloads_.erase(id);
}

bool ModelManager::cancel_requested(const std::string& id) const {
  std::shared_lock lock(cancel_mutex_);
  return cancel_request_ == id;
}

std::expected<void, std::string> ModelManager::download_model(const std::string& id, DownloadProgressCallback progress) {
  LOG_INFO(model_manager_log, "Starting download for model: {}", id);
  auto refuse_running = [&]() -> std::expected<void, std::string> {
    LOG_WARN(model_manager_log, "Download already in progress for model: {}", id);
    return std::unexpected(std::string("Download already in progress"));
  };
  {
    std::shared_lock lock(downloads_mutex_);
    if (active_downloads_.contains(id)) return refuse_running();
  }
  if (id.size() >= 4 && id.starts_with("ext:")) return std::unexpected(std::string("external model: nothing to download"));
  auto row = find_builtin_model(id);
  if (!row) return std::unexpected(unknown_model_error(id));
  // A file whose digest can be known in no way is refused at once; whether the hub publishes one is
  // learnt below, once a download is really needed.
  if (!models::model_download_offered(row->url)) return std::unexpected(models::model_download_refusal());

  {
    std::unique_lock lock(downloads_mutex_);
    if (!active_downloads_.insert(id).second) return refuse_running();
  }
  // From here on every way out leaves the set of running downloads.
  struct Leave {
    ModelManager* manager;
    const std::string& id;
    ~Leave() { manager->finish_download(id); }
  } leave{this, id};
  {
    std::unique_lock lock(cancel_mutex_);
    cancel_request_.reset();
  }
  const BuiltinModelStatus status_before = get_model_info(id).transform([](const BuiltinModelInfo& m) { return m.status; })
                                               .value_or(BuiltinModelStatus::not_downloaded());
  set_status(id, BuiltinModelStatus::downloading(0));

  auto report = [&](std::uint64_t downloaded, std::uint64_t total, double speed) {
    if (!progress) return;
    DownloadProgress p;
    p.downloaded_bytes = downloaded;
    p.total_bytes = total;
    p.downloaded_mb = static_cast<double>(downloaded) / mib;
    p.total_mb = static_cast<double>(total) / mib;
    p.speed_mbps = speed;
    p.percent = total == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint64_t>(downloaded * 100 / total, 255));
    progress(p);
  };

  auto path = model_file_path(*row);
  std::error_code error;
  if (platform::exists_following_links(path)) {
    auto bytes = fs::file_size(path, error);
    if (!error) {
      auto file_mb = bytes >> 20;
      auto min_mb = saturating_trunc(static_cast<double>(row->size_mb) * 0.9);
      auto max_mb = saturating_trunc(static_cast<double>(row->size_mb) * 1.1);
      if (file_mb >= min_mb && file_mb <= max_mb) {
        LOG_INFO(model_manager_log, "Model '{}' already exists and is valid ({} MB), skipping download", id, file_mb);
        models::forget_partial_download(path);
        set_status(id, BuiltinModelStatus::available());
        finish_download(id);
        report(bytes, bytes, 0);
        return {};
      }
      if (file_mb > max_mb) {
        LOG_WARN(model_manager_log, "Model '{}' exists but is too large ({} MB, expected max {} MB), deleting and re-downloading",
                 id, file_mb, max_mb);
        fs::remove(path, error);
        if (error) LOG_WARN(model_manager_log, "Failed to delete oversized model file: {}", error.message());
      } else {
        LOG_INFO(model_manager_log, "Model '{}' exists but is incomplete ({} MB, expected min {} MB), will resume download", id,
                 file_mb, min_mb);
      }
    }
  }

  LOG_INFO(model_manager_log, "Downloading from: {}", row->url);
  LOG_INFO(model_manager_log, "Saving to: {}", path.string());
  if (!platform::exists_following_links(path.parent_path())) {
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  auto clients = net::build_http_client_pair({.pool_max_idle_per_host = 1,
                                              .timeout = limits_.total,
                                              .connect_timeout = limits_.connect});
  if (!clients) return std::unexpected("Failed to create HTTP client: " + net::display_net_error(clients.error()));
  auto plan = models::plan_model_download(*clients, {.url = row->url});
  if (!plan) {
    switch (plan.error().kind) {
      case models::ModelDownloadFailure::refused:
        set_status(id, status_before);
        return std::unexpected(plan.error().text);
      case models::ModelDownloadFailure::network:
        return std::unexpected("Failed to start download: " + net::display_net_error(plan.error().network));
      case models::ModelDownloadFailure::status:
        return std::unexpected("Download failed with status: " + net::status_text(plan.error().status));
    }
  }
  if (plan->fetch_url != row->url) LOG_INFO(model_manager_log, "Fetching the commit the hub names: {}", plan->fetch_url);

  // A partial file is continued only with bytes from the address it was begun on: when the hub
  // names another commit by now, the file starts over.
  std::uint64_t resume_from = 0;
  if (platform::exists_following_links(path)) {
    auto bytes = fs::file_size(path, error);
    if (!error && bytes > 0) {
      if (models::partial_download_continues(path, row->url, *plan))
        resume_from = bytes;
      else
        LOG_INFO(model_manager_log, "The partial file of '{}' is not from the commit the hub names now; starting over", id);
    }
  }
  models::remember_partial_download(path, *plan);
  if (resume_from > 0)
    LOG_INFO(model_manager_log, "Resuming download from byte {} ({:.1f} MB)", resume_from, static_cast<double>(resume_from) / mib);
  auto response = models::download_with_mirror(*clients, plan->fetch_url, resume_from);
  if (!response) return std::unexpected("Failed to start download: " + net::display_net_error(response.error()));

  bool resuming = false;
  std::uint64_t total_bytes = 0;
  auto length = response->content_length();
  if (response->status() == 206) {
    resuming = true;
    total_bytes = length.value_or(0) + resume_from;
    LOG_INFO(model_manager_log, "Server supports resume, {} MB remaining", length.value_or(0) >> 20);
  } else if (response->success()) {
    if (resume_from > 0) LOG_WARN(model_manager_log, "Server doesn't support resume, starting fresh download");
    total_bytes = length.value_or(0);
  } else {
    return std::unexpected("Download failed with status: " + net::status_text(response->status()));
  }
  LOG_INFO(model_manager_log, "Total size: {} MB", total_bytes >> 20);

  // The file may be as large as the catalogue lists, with the tenth the size check allows; a server
  // that announces or sends more, or sends it encoded although identity was asked for, is stopped,
  // and what it wrote is removed.
  const std::uint64_t size_limit =
      row->size_mb == 0 ? 0 : (saturating_trunc(static_cast<double>(row->size_mb) * 1.1) + 1) << 20;
  auto refuse_file = [&](const std::string& text) -> std::expected<void, std::string> {
    LOG_ERROR(model_manager_log, "Download of {} refused: {}", id, text);
    fs::remove(path, error);
    models::forget_partial_download(path);
    set_status(id, BuiltinModelStatus::error(text));
    finish_download(id);
    return std::unexpected(text);
  };
  auto too_large = [&] {
    return fmt::format("The download is larger than the {} MB the catalogue lists; it was stopped and removed", row->size_mb);
  };
  if (auto encoding = response->header("content-encoding"); encoding && ascii_lowercase(*encoding) != "identity")
    return refuse_file(fmt::format("The server sent the file encoded as \"{}\" although the plain file was asked for",
                                   encoding->substr(0, 40)));
  if (size_limit > 0 && total_bytes > size_limit) return refuse_file(too_large());
  // A file that cannot fit is refused before a byte is written, not gigabytes into the download.
  if (std::uint64_t still = total_bytes - (resuming ? resume_from : 0); total_bytes > (resuming ? resume_from : 0)) {
    auto space = fs::space(path.parent_path(), error);
    if (!error && space.available < still)
      return std::unexpected(fmt::format("disk|Not enough free space for {}: {} MB needed, {} MB free", path.filename().string(),
                                         still >> 20, space.available >> 20));
  }

  BufferedFile file;
  if (auto failed = file.open(path, resuming))
    return std::unexpected(resuming ? "Failed to open file for append: " + *failed : "Failed to create file: " + *failed);
  std::uint64_t downloaded = resuming ? resume_from : 0;
  auto percent_of = [&](std::uint64_t done) -> std::uint64_t {
    return total_bytes == 0 ? 0 : std::min<std::uint64_t>(done * 100 / total_bytes, 100);
  };
  report(downloaded, total_bytes, 0);
  LOG_INFO(model_manager_log, "Starting at {:.1f} MB / {:.1f} MB", static_cast<double>(downloaded) / mib,
           static_cast<double>(total_bytes) / mib);
  auto last_percent = percent_of(downloaded);
  auto started = Clock::now();
  auto last_report = started;
  std::uint64_t since_report = 0;
  const std::uint64_t start_offset = downloaded;

  for (;;) {
    if (cancel_requested(id)) {
      LOG_INFO(model_manager_log, "Download cancelled for model: {}", id);
      (void)file.flush();
      file.close();
      finish_download(id);
      set_status(id, BuiltinModelStatus::not_downloaded());
      return std::unexpected(std::string(download_cancelled_error));
    }
    auto waiting_since = Clock::now();
    std::expected<std::optional<std::string>, net::NetError> item;
    bool stalled = false;
    for (;;) {
      auto left = limits_.stall - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waiting_since);
      if (left <= 0ms) {
        stalled = true;
        break;
      }
      item = net::read_body_chunk(*response, std::min<std::chrono::milliseconds>(left, wait_slice));
      if (item || item.error().failure != net::HttpFailure::wait) break;
      if (cancel_requested(id)) break;
    }
    if (!stalled && !item && item.error().failure == net::HttpFailure::wait) continue;  // cancelled while waiting
    if (stalled) {
      LOG_WARN(model_manager_log, "Download timeout for {}: no data received for 30 seconds", id);
      (void)file.flush();
      finish_download(id);
      std::string text = "Download timeout - No data received for 30 seconds";
      set_status(id, BuiltinModelStatus::error(text));
      return std::unexpected(text);
    }
    if (!item) {
      LOG_ERROR(model_manager_log, "Download error for {}: {}", id, net::debug_net_error(item.error()));
      (void)file.flush();
      finish_download(id);
      auto status = net_status_text(item.error());
      set_status(id, BuiltinModelStatus::error(status));
      return std::unexpected(status + ": " + net::display_net_error(item.error()));
    }
    if (!*item) break;  // the end of the body
    const std::string& chunk = **item;
    if (size_limit > 0 && downloaded + chunk.size() > size_limit) {
      file.close();
      return refuse_file(too_large());
    }
    if (auto failed = file.write(chunk)) return std::unexpected("Error writing to file: " + *failed);
    downloaded += chunk.size();
    since_report += chunk.size();

    auto capped = percent_of(downloaded);
    bool complete = downloaded >= total_bytes;
    auto now = Clock::now();
    auto since = now - last_report;
    if (!complete && capped <= last_percent && since < 500ms) continue;
    double seconds = std::chrono::duration<double>(since).count();
    double overall = std::chrono::duration<double>(now - started).count();
    double speed = seconds > 0 ? static_cast<double>(since_report) / mib / seconds
                   : overall > 0 ? static_cast<double>(downloaded - start_offset) / mib / overall
                                 : 0.0;
    LOG_INFO(model_manager_log, "Download: {:.1f} MB / {:.1f} MB ({:.1f} MB/s)", static_cast<double>(downloaded) / mib,
             static_cast<double>(total_bytes) / mib, speed);
    set_status(id, BuiltinModelStatus::downloading(static_cast<std::uint8_t>(complete ? 100 : capped)));
    report(downloaded, total_bytes, speed);
    last_percent = capped;
    last_report = now;
    since_report = 0;
  }

  if (auto failed = file.sync()) return std::unexpected(*failed);
  file.close();
  LOG_INFO(model_manager_log, "Download completed for model: {}", id);
  set_status(id, BuiltinModelStatus::downloading(100));
  if (progress) {
    DownloadProgress done;
    done.downloaded_bytes = done.total_bytes = total_bytes;
    done.downloaded_mb = done.total_mb = static_cast<double>(total_bytes) / mib;
    done.percent = total_bytes == 0 ? 0 : 100;
    progress(done);
  }
  std::this_thread::sleep_for(100ms);

  if (auto invalid = validate_model_file(path)) {
    LOG_ERROR(model_manager_log, "Downloaded file failed validation: {}", *invalid);
    fs::remove(path, error);
    models::forget_partial_download(path);
    set_status(id, BuiltinModelStatus::error("Validation failed: " + *invalid));
    finish_download(id);
    return std::unexpected("File validation failed: " + *invalid);
  }
  if (auto checked = models::verify_model_download(path, *plan); !checked) {
    LOG_ERROR(model_manager_log, "Downloaded file failed the checksum: {}", checked.error());
    if (!platform::exists_following_links(path)) models::forget_partial_download(path);
    set_status(id, BuiltinModelStatus::error(checked.error()));
    finish_download(id);
    return std::unexpected(checked.error());
  }
  models::forget_partial_download(path);
  set_status(id, BuiltinModelStatus::available(), path);
  finish_download(id);
  return {};
}

void ModelManager::cancel_download(const std::string& id) {
  LOG_INFO(model_manager_log, "Cancelling download for model: {}", id);
  {
    std::unique_lock lock(cancel_mutex_);
    cancel_request_ = id;
  }
  set_status(id, BuiltinModelStatus::not_downloaded());
  std::this_thread::sleep_for(100ms);
}

std::expected<void, std::string> ModelManager::delete_model(const std::string& id) {
  LOG_INFO(model_manager_log, "Deleting model: {}", id);
  if (id.starts_with("ext:")) return std::unexpected(std::string("external_model"));
  auto row = find_builtin_model(id);
  if (!row) return std::unexpected(unknown_model_error(id));
  auto path = model_file_path(*row);
  if (platform::exists_following_links(path)) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(error.message());
    models::forget_partial_download(path);
    LOG_INFO(model_manager_log, "Deleted model file: {}", path.string());
  }
  set_status(id, BuiltinModelStatus::not_downloaded());
  return {};
}

std::expected<void, std::string> init_model_manager(App& app, ModelManagerState& state) {
  auto manager = create_initialized_manager(app, state, false);
  if (!manager) return std::unexpected(manager.error());
  {
    std::lock_guard lock(state.slot);
    state.manager = std::move(*manager);
  }
  LOG_INFO(model_manager_log, "Built-in AI model manager initialized");
  return {};
}

void init_model_manager_at_startup(App& app, ModelManagerState& state) {
  auto manager = create_initialized_manager(app, state, true);
  if (!manager) {
    LOG_WARN(model_manager_log, "Failed to initialize ModelManager at startup: {}", manager.error());
    LOG_WARN(model_manager_log, "ModelManager will be lazy-initialized on first use");
    return;
  }
  {
    std::lock_guard lock(state.slot);
    state.manager = std::move(*manager);
  }
  LOG_INFO(model_manager_log, "ModelManager initialized at startup");
  LOG_INFO(model_manager_log, "ModelManager initialized successfully at startup.");
}

std::expected<std::shared_ptr<ModelManager>, std::string> get_or_init_model_manager(App& app, ModelManagerState& state) {
  {
    std::lock_guard lock(state.slot);
    if (state.manager) return state.manager;
  }
  if (auto made = init_model_manager(app, state); !made)
    return std::unexpected("Failed to initialize model manager: " + made.error());
  std::lock_guard lock(state.slot);
  if (!state.manager) return std::unexpected(std::string("Model manager not initialized"));
  return state.manager;
}

std::expected<std::shared_ptr<ModelManager>, std::string> get_model_manager(ModelManagerState& state) {
  std::lock_guard lock(state.slot);
  if (!state.manager) return std::unexpected(std::string("Model manager not initialized"));
  return state.manager;
}

DownloadProgressCallback emit_download_progress(App& app, std::string id) {
  return [handle = app.weak_from_this(), id = std::move(id)](const DownloadProgress& progress) {
    auto app = handle.lock();
    if (!app) return;
    (void)app->events().emit("builtin-ai-download-progress",
                             Json{{"model", id},
                                  {"progress", progress.percent},
                                  {"downloaded_mb", progress.downloaded_mb},
                                  {"total_mb", progress.total_mb},
                                  {"speed_mbps", progress.speed_mbps},
                                  {"status", "downloading"}});
  };
}

}  // namespace tovrinax
