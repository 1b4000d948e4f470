#include "summary/summary_engine/model_manager.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "models/download_plan.hpp"
#include "models/downloader.hpp"
#include "models/file_check.hpp"
#include "models/model_hashes.hpp"
#include "platform/regular_file.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "models/file_growth.hpp"
#include "summary/summary_engine/builtin_model_commands.hpp"
#include "summary/summary_engine/external_models.hpp"
#include "summary/summary_engine/gguf_reader.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "text/chinese.hpp"
#include "text/failure.hpp"
#include "platform/paths.hpp"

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
constexpr double mib = 1048576.0;

std::uint64_t saturating_trunc(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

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

std::string duration_text(Clock::duration elapsed) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns >= 1000000000) return fmt::format("{:.3}s", ns / 1e9);
  if (ns >= 1000000) return fmt::format("{:.3}ms", ns / 1e6);
  if (ns >= 1000) return fmt::format("{:.3}µs", ns / 1e3);
  return fmt::format("{}ns", ns);
}

void prepare_external_sources(App& app, BuiltinModelFiles& files) {
  auto data = app.data_dir();
  if (!data) return;
  try {
    scan_external_models(files.external, *data);
  } catch (const std::exception& error) {
    LOG_WARN(model_manager_log, "External model folders could not be scanned: {}", error.what());
  }
}

std::expected<std::shared_ptr<ModelManager>, std::string> create_initialized_manager(App& app, ModelManagerState& state,
                                                                                     bool at_startup) {
  auto root = models::current_models_root(app);
  if (!root) return std::unexpected(std::string("Models directory not initialized"));
  auto files = builtin_model_files(app);
  prepare_external_sources(app, *files);
  auto manager = ModelManager::create(*root, state.limits, files);
  if (auto ready = manager->initialize(); !ready)
    return std::unexpected(at_startup ? "Failed to initialize ModelManager: " + ready.error() : ready.error());
  return manager;
}

struct JudgedFile {
  BuiltinModelStatus status;
  std::optional<std::string> check;
  bool removed = false;  // no file, but the record of one checked here
};

// A file placed by hand that fails its checks: still being copied in while it grows, else damaged
// as its header and tensor table tell, else set aside by its size.
BuiltinModelStatus judge_failing_file(const BuiltinModelEntry& row, const fs::path& path, std::uint64_t bytes,
                                      const std::optional<models::ModelFileDamage>& damage, std::uint64_t min,
                                      models::FileGrowth* growth) {
  auto found = bytes >> 20;
  if (growth && growth->growing(path)) {
    LOG_INFO(model_manager_log, "Model '{}': still being written ({} MB so far); judged once it rests", row.id, found);
    return BuiltinModelStatus::copying(found);
  }
  if (damage) {
    LOG_WARN(model_manager_log, "Model '{}': DAMAGED ({}: {})", row.id, models::model_file_problem_name(damage->problem),
             damage->detail);
    return BuiltinModelStatus::corrupted(found, damage->described_size >> 20, std::string(models::model_file_problem_name(damage->problem)));
  }
  LOG_WARN(model_manager_log, "Model '{}': CORRUPTED (size mismatch: {} MB, expected {} MB)", row.id, found, row.size_mb);
  return BuiltinModelStatus::corrupted(found, min);
}

// The status of a catalogue model's file in its place. A file a download put there counts once its
// digest matched (and as long as it has not changed since); one placed by hand counts by its size
// and by what its header and tensor table tell.
// `growth` tells a file still being copied in; none for a file this program just wrote.
JudgedFile judge_model_file(const BuiltinModelEntry& row, const fs::path& path, models::FileGrowth* growth) {
  auto pin = models::pinned_model_digest(row.url);
  auto placed = models::judge_placed_model_file(path, pin ? std::optional<std::string_view>(*pin) : std::nullopt);
  switch (placed.state) {
    case models::PlacedFileState::missing:
    case models::PlacedFileState::removed:
      LOG_DEBUG(model_manager_log, "Model '{}': NOT FOUND", row.id);
      return {BuiltinModelStatus::not_downloaded(), std::nullopt, placed.state == models::PlacedFileState::removed};
    case models::PlacedFileState::interrupted_download: {
      // Larger than the model can be, it is no download to continue but a damaged file.
      std::error_code error;
      auto found = fs::file_size(path, error) >> 20;
      if (!error && found > saturating_trunc(static_cast<double>(row.size_mb) * 1.1)) break;
      LOG_INFO(model_manager_log, "Model '{}': an unfinished download, continued by the next download", row.id);
      return {BuiltinModelStatus::not_downloaded(), std::nullopt};
    }
    case models::PlacedFileState::unreadable:
      LOG_ERROR(model_manager_log, "Model '{}': Failed to read metadata: {}", row.id, placed.detail);
      return {BuiltinModelStatus::error("Failed to read metadata: " + placed.detail), std::nullopt};
    case models::PlacedFileState::mismatch:
      LOG_WARN(model_manager_log, "Model '{}': changed since its download and no longer matches its digest", row.id);
      return {BuiltinModelStatus::error(models::told_download_failure(FailureKind::digest_mismatch, placed.detail)), std::nullopt};
    case models::PlacedFileState::verified:
      LOG_INFO(model_manager_log, "Model '{}': AVAILABLE (checked)", row.id);
      return {BuiltinModelStatus::available(), std::string("verified")};
    case models::PlacedFileState::placed_by_hand: break;
  }
  std::error_code error;
  auto bytes = fs::file_size(path, error);
  if (error) {
    LOG_ERROR(model_manager_log, "Model '{}': Failed to read metadata: {}", row.id, error.message());
    return {BuiltinModelStatus::error("Failed to read metadata: " + error.message()), std::nullopt};
  }
  auto found = bytes >> 20;
  auto min = saturating_trunc(static_cast<double>(row.size_mb) * 0.9);
  auto max = saturating_trunc(static_cast<double>(row.size_mb) * 1.1);
  LOG_INFO(model_manager_log, "Model '{}': found {} MB (expected {}-{} MB)", row.id, found, min, max);
  auto damage = check_gguf_file(path).damage;
  if (damage || found < min || found > max) return {judge_failing_file(row, path, bytes, damage, min, growth), std::nullopt};
  LOG_INFO(model_manager_log, "Model '{}': AVAILABLE (placed by hand)", row.id);
  return {BuiltinModelStatus::available(), std::string("placed_by_hand")};
}

}  // namespace

std::shared_ptr<ModelManager> ModelManager::create(fs::path models_dir, DownloadLimits limits,
                                                   std::shared_ptr<const BuiltinModelFiles> files,
                                                   std::chrono::seconds copy_settling) {
  LOG_INFO(model_manager_log, "Built-in AI ModelManager using directory: {}", models_dir.string());
  return std::make_shared<ModelManager>(std::move(models_dir), limits, std::move(files), copy_settling);
}

ModelManager::ModelManager(fs::path models_dir, DownloadLimits limits, std::shared_ptr<const BuiltinModelFiles> files,
                           std::chrono::seconds copy_settling)
    : models_dir_(std::move(models_dir)), limits_(limits), files_(std::move(files)), growth_(copy_settling) {}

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
    auto judged = judge_model_file(row, path, &growth_);
    auto info = builtin_info_from_entry(row, path, judged.status);
    info.file_check = judged.check;
    if (judged.status.kind == BuiltinModelStatus::Kind::not_downloaded && files_) {
      if (auto match = match_external_model_file(files_->external, row.gguf_file, row.size_mb)) {
        claimed.insert(lowercase_unicode(match->path.string()));
        info.path = match->path;
        info.status = BuiltinModelStatus::available();
        info.found_in = std::string(source_kind_json_name(match->source_kind));
      }
    }
    {
      std::lock_guard memory(memory_mutex_);
      if (info.status.is_available()) seen_.insert(row.id);
      if (info.status.kind == BuiltinModelStatus::Kind::not_downloaded) {
        // A model whose file went away is told as gone; a failed download keeps its reason.
        if (judged.removed || seen_.contains(row.id)) info.reason = "deleted";
        if (auto failed = failed_downloads_.find(row.id); failed != failed_downloads_.end()) info.status = failed->second;
      }
    }
    insert(std::move(info));
  }

  for (const auto& model : files_ ? external_models_snapshot(files_->external) : std::vector<ExternalModel>{}) {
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
    if (!fs::is_regular_file(model.path, error)) info.status = BuiltinModelStatus::not_downloaded();
    else if (model.copying) info.status = BuiltinModelStatus::copying(entry.size_mb);
    else if (model.damage)
      info.status = BuiltinModelStatus::corrupted(entry.size_mb, model.damage->described_size >> 20,
                                                  std::string(models::model_file_problem_name(model.damage->problem)));
    else info.status = BuiltinModelStatus::available();
    insert(std::move(info));
  }

  std::unique_lock lock(models_mutex_);
  models_ = std::move(table);
  LOG_INFO(model_manager_log, "Model scan complete: {} models checked in {}", models_.size(), duration_text(Clock::now() - started));
}

std::vector<BuiltinModelInfo> ModelManager::list_models() const {
  std::shared_lock lock(models_mutex_);
  std::vector<BuiltinModelInfo> list;
  list.reserve(models_.size());
  for (const auto& model : models_) list.push_back(model);
  return list;
}

std::optional<BuiltinModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::shared_lock lock(models_mutex_);
  for (const auto& model : models_)
    if (model.name == id) return model;
  return std::nullopt;
}

void ModelManager::set_status(const std::string& id, BuiltinModelStatus status, std::optional<fs::path> path,
                              std::optional<std::string> file_check) {
  std::unique_lock lock(models_mutex_);
  for (auto& model : models_) {
    if (model.name != id) continue;
    // Only a usable file has a check to show; a download that put one there says how.
    if (!status.is_available()) model.file_check.reset();
    else if (file_check) model.file_check = std::move(file_check);
    model.status = std::move(status);
    if (path) model.path = std::move(*path);
    return;
  }
}

void ModelManager::finish_download(const std::string& id) {
  {
    std::unique_lock lock(cancel_mutex_);
    cancels_.erase(id);
  }
  std::unique_lock lock(downloads_mutex_);
  active_downloads_.erase(id);
}


namespace {

// One download's fixed facts and the manager's hooks it reports through.
struct DownloadRun {
  const std::string& id;
  const BuiltinModelEntry& row;
  fs::path target;   // the model's file
  fs::path partial;  // where the download grows until it passed its checks
  DownloadLimits limits;
  std::function<void(BuiltinModelStatus)> set_status;
  std::stop_token cancel;
  const DownloadProgressCallback& progress;
  const net::NetModeHandle& mode;
  InterfaceLanguage language;  // of the failures the user is told

  void report(std::uint64_t downloaded, std::uint64_t total, double speed) const {
    if (!progress) return;
    DownloadProgress p;
    p.downloaded_bytes = downloaded;
    p.total_bytes = total;
    p.downloaded_mb = static_cast<double>(downloaded) / mib;
    p.total_mb = static_cast<double>(total) / mib;
    p.speed_mbps = speed;
    p.percent = total == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint64_t>(downloaded * 100 / total, 255));
    progress(p);
  }
};

std::unexpected<DownloadStop> stop(std::string error) {
  auto status = BuiltinModelStatus::error(error);
  return std::unexpected(DownloadStop{std::move(error), std::move(status)});
}
std::unexpected<DownloadStop> stop(std::string error, BuiltinModelStatus status) {
  return std::unexpected(DownloadStop{std::move(error), std::move(status)});
}

// A file operation that failed, told by the kind its error tells.
std::unexpected<DownloadStop> disk_stop(const std::error_code& error) {
  return stop(models::told_download_failure(failure_of_errno(error.value()), "disk|" + error.message()));
}

// Removes what a refused transfer wrote; the next download starts afresh.
void discard_partial(const fs::path& partial) {
  platform::remove_file_quietly(partial);
  models::forget_partial_download(partial);
}

// What to fetch and what the file must be: the pin, or what the hub publishes for the file.
std::expected<std::pair<net::HttpClientPair, models::ModelDownloadPlan>, DownloadStop> plan_download(
    const DownloadRun& run, const BuiltinModelStatus& before) {
  auto clients = net::build_http_client_pair(run.mode, {.pool_max_idle_per_host = 1,
                                              .timeout = run.limits.total,
                                              .connect_timeout = run.limits.connect});
  if (!clients) return stop(net::logged_net_failure(run.language, model_manager_log, "Failed to create HTTP client", clients.error()));
  auto plan = models::plan_model_download(*clients, {.url = run.row.url, .language = run.language});
  if (!plan) {
    switch (plan.error().kind) {
      // The refusal is the same whatever the plan found; it is told in the user's language.
      case models::ModelDownloadFailure::refused: {
        // A file already in place stays as it was; otherwise the refusal is the model's state until
        // the next attempt.
        auto refusal = models::model_download_refusal(run.language);
        if (before.kind != BuiltinModelStatus::Kind::not_downloaded) return stop(std::move(refusal), before);
        return stop(std::move(refusal));
      }
      case models::ModelDownloadFailure::network:
        return stop(net::logged_net_failure(run.language, model_manager_log, "Failed to start download", plan.error().network));
      case models::ModelDownloadFailure::status:
        return stop(models::told_download_failure(
            FailureKind::server_error,
            net::logged_status_failure(run.language, model_manager_log, "Download failed with status", plan.error().status),
            std::to_string(plan.error().status)));
    }
  }
  if (plan->fetch_url != run.row.url) LOG_INFO(model_manager_log, "Fetching the commit the hub names: {}", plan->fetch_url);
  return std::pair{std::move(*clients), std::move(*plan)};
}

enum class InPlace { complete, download };

// The file already in the model's place: kept when it is the file the plan describes (checked once,
// then its record vouches for it); the rest of an unfinished download of an older version is moved
// to the partial file and continued; anything else is removed and downloaded again.
std::expected<InPlace, DownloadStop> settle_file_in_place(const DownloadRun& run, const models::ModelDownloadPlan& plan) {
  if (!platform::entry_exists(run.target)) return InPlace::download;
  std::error_code error;
  auto bytes = fs::file_size(run.target, error);
  if (error) return disk_stop(error);
  bool unfinished = models::is_unfinished_download(run.target) || (plan.size && bytes < *plan.size);
  if (unfinished && !platform::entry_exists(run.partial)) {
    LOG_INFO(model_manager_log, "Model '{}' has an unfinished download of {} MB in its place; continuing it", run.id, bytes >> 20);
    models::forget_file_check(run.target);
    fs::rename(run.target, run.partial, error);
    if (error) return disk_stop(error);
    fs::path old_record = run.target, new_record = run.partial;
    old_record += ".source";
    new_record += ".source";
    if (platform::entry_exists(old_record)) fs::rename(old_record, new_record, error);
    return InPlace::download;
  }
  LOG_INFO(model_manager_log, "Model '{}' is in place ({} MB); checking it", run.id, bytes >> 20);
  auto checked = models::check_model_file(run.target, plan.digest, plan.size);
  if (checked) {
    LOG_INFO(model_manager_log, "Model '{}' already exists and matches its digest, skipping download", run.id);
    run.report(bytes, bytes, 0);
    return InPlace::complete;
  }
  if (!checked.error().starts_with("hash_mismatch|")) return stop(models::told_download_failure(FailureKind::unexpected, checked.error()));
  LOG_WARN(model_manager_log, "Model '{}' in place does not match its digest; deleting it and downloading again", run.id);
  models::forget_file_check(run.target);
  fs::remove(run.target, error);
  if (error) return disk_stop(error);
  return InPlace::download;
}

// The reports of one download's progress: the first once the file is open, then one whenever the
// whole percent rose, half a second passed or the file is complete, with the speed since the last.
class ProgressReports {
 public:
  explicit ProgressReports(const DownloadRun& run) : run_(run) {}

  void operator()(const models::DownloadCount& count) {
    auto now = Clock::now();
    auto percent = percent_of(count);
    if (!started_) {
      started_ = true;
      start_offset_ = last_done_ = count.done;
      started_at_ = last_at_ = now;
      last_percent_ = percent;
      LOG_INFO(model_manager_log, "Total size: {} MB", count.total >> 20);
      run_.report(count.done, count.total, 0);
      LOG_INFO(model_manager_log, "Starting at {:.1f} MB / {:.1f} MB", static_cast<double>(count.done) / mib,
               static_cast<double>(count.total) / mib);
      return;
    }
    bool complete = count.done >= count.total;
    auto since = now - last_at_;
    if (!complete && percent <= last_percent_ && since < 500ms) return;
    double seconds = std::chrono::duration<double>(since).count();
    double overall = std::chrono::duration<double>(now - started_at_).count();
    double speed = seconds > 0 ? static_cast<double>(count.done - last_done_) / mib / seconds
                   : overall > 0 ? static_cast<double>(count.done - start_offset_) / mib / overall
                                 : 0.0;
    LOG_INFO(model_manager_log, "Download: {:.1f} MB / {:.1f} MB ({:.1f} MB/s)", static_cast<double>(count.done) / mib,
             static_cast<double>(count.total) / mib, speed);
    run_.set_status(BuiltinModelStatus::downloading(static_cast<std::uint8_t>(complete ? 100 : percent)));
    run_.report(count.done, count.total, speed);
    last_percent_ = percent;
    last_at_ = now;
    last_done_ = count.done;
  }

 private:
  static std::uint64_t percent_of(const models::DownloadCount& count) {
    return count.total == 0 ? 0 : std::min<std::uint64_t>(count.done * 100 / count.total, 100);
  }

  const DownloadRun& run_;
  bool started_ = false;
  std::uint64_t start_offset_ = 0, last_done_ = 0, last_percent_ = 0;
  Clock::time_point started_at_, last_at_;
};

// A finished file whose first four bytes are none of the GGUF/GGML magics is told as no model file,
// before its digest is read.
std::optional<models::DownloadFailure> format_refusal(const fs::path& path) {
  auto invalid = validate_model_file(path);
  if (!invalid) return std::nullopt;
  LOG_ERROR(model_manager_log, "Downloaded file failed validation: {}", *invalid);
  return models::DownloadFailure{FailureKind::file_damaged, models::DownloadFault::rejected, std::move(*invalid)};
}

// What a transfer that failed answers, and the state it leaves the model in.
std::unexpected<DownloadStop> transfer_stop(const DownloadRun& run, const models::DownloadFailure& failure) {
  using models::DownloadFault;
  auto told = [&](std::string text) { return models::told_download_failure(failure, text); };
  switch (failure.fault) {
    case DownloadFault::cancelled:
      LOG_INFO(model_manager_log, "Download cancelled for model: {}", run.id);
      return stop(std::string(download_cancelled_error), BuiltinModelStatus::not_downloaded());
    case DownloadFault::idle:
      LOG_WARN(model_manager_log, "Download timeout for {}: no data received for 30 seconds", run.id);
      break;
    case DownloadFault::broke_off: LOG_ERROR(model_manager_log, "Download error for {}: {}", run.id, failure.detail); break;
    case DownloadFault::encoded: return stop(told(failure.detail));
    case DownloadFault::oversized:
      return stop(told(fmt::format("The download is larger than the {} MB the catalogue lists; it was stopped and removed",
                                   run.row.size_mb)));
    case DownloadFault::no_space:
    case DownloadFault::not_synced:
    case DownloadFault::unreadable: return stop(told("disk|" + failure.detail));
    case DownloadFault::not_opened: return stop(told("Failed to create file: " + failure.detail));
    case DownloadFault::not_appended: return stop(told("Failed to open file for append: " + failure.detail));
    case DownloadFault::not_written: return stop(told("Error writing to file: " + failure.detail));
    case DownloadFault::rejected:
      return stop(told("File validation failed: " + failure.detail), BuiltinModelStatus::error(told("Validation failed: " + failure.detail)));
    case DownloadFault::mismatch: LOG_ERROR(model_manager_log, "Downloaded file failed the checksum: {}", failure.detail); break;
    case DownloadFault::not_sent:
    case DownloadFault::refused: break;
  }
  return stop(models::download_failure_text(run.language, failure));
}

// Streams the file into the partial file, continuing what is there when it came from the same
// address, and checks its format and digest; what arrived stays for a resume when the transfer
// breaks off, stalls or is cancelled.
std::expected<void, DownloadStop> transfer(const DownloadRun& run, const net::HttpClientPair& clients,
                                           const models::ModelDownloadPlan& plan) {
  const auto& path = run.partial;
  LOG_INFO(model_manager_log, "Downloading from: {}", run.row.url);
  LOG_INFO(model_manager_log, "Saving to: {}", run.target.string());
  if (!platform::exists_following_links(path.parent_path())) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return stop(logged_errno_failure(run.language, model_manager_log, "Failed to create the models folder", error.value()));
  }
  // The file may be as large as the catalogue lists, with the tenth the size check allows; a server
  // that announces or sends more, or sends it encoded although identity was asked for, is stopped,
  // and what it wrote is removed.
  std::optional<std::uint64_t> most_bytes;
  if (run.row.size_mb > 0) most_bytes = (saturating_trunc(static_cast<double>(run.row.size_mb) * 1.1) + 1) << 20;
  ProgressReports reports(run);
  auto fetched = models::download_model_file(clients, {.plan = plan,
                                                       .file = path,
                                                       .resume = models::ResumeRule::continue_kept,
                                                       .listed_url = run.row.url,
                                                       .idle = run.limits.stall,
                                                       .most_bytes = most_bytes,
                                                       .cancel = run.cancel,
                                                       .progress = [&](const models::DownloadCount& count) { reports(count); },
                                                       .inspect = format_refusal,
                                                       .log_target = model_manager_log});
  if (!fetched) return transfer_stop(run, fetched.error());

  LOG_INFO(model_manager_log, "Download completed for model: {}", run.id);
  run.set_status(BuiltinModelStatus::downloading(100));
  if (run.progress) {
    DownloadProgress done;
    done.downloaded_bytes = done.total_bytes = fetched->announced;
    done.downloaded_mb = done.total_mb = static_cast<double>(fetched->announced) / mib;
    done.percent = fetched->announced == 0 ? 0 : 100;
    run.progress(done);
  }
  return {};
}

// Whether the finished file is far from the catalogue's size: whatever its digest, it is not the
// model the catalogue lists, and it is set aside for the size check, as a file placed by hand.
bool off_catalogue_size(const DownloadRun& run) {
  std::error_code error;
  auto found = fs::file_size(run.partial, error) >> 20;
  auto min = saturating_trunc(static_cast<double>(run.row.size_mb) * 0.9);
  auto max = saturating_trunc(static_cast<double>(run.row.size_mb) * 1.1);
  if (error || (found >= min && found <= max)) return false;
  LOG_ERROR(model_manager_log, "Downloaded file is {} MB, expected {} MB", found, run.row.size_mb);
  return true;
}

}  // namespace

std::expected<void, std::string> ModelManager::download_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                            const std::string& id, DownloadProgressCallback progress) {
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
  auto row = find_builtin_model(files_.get(), id);
  if (!row) return std::unexpected(unknown_model_error(id));
  // A file whose digest can be known in no way is refused at once; whether the hub publishes one is
  // learnt below, once a download is really needed.
  if (!models::model_download_offered(row->url)) return std::unexpected(models::model_download_refusal(language));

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
  // A cancel asked before this download began is no cancel of it.
  std::stop_token cancel;
  {
    std::unique_lock lock(cancel_mutex_);
    cancel = cancels_.insert_or_assign(id, std::stop_source()).first->second.get_token();
  }
  {
    // A new attempt: the reason the last one failed is no longer the model's state.
    std::lock_guard memory(memory_mutex_);
    failed_downloads_.erase(id);
  }
  // A failure of the last attempt is no state a refusal leaves the file in.
  const BuiltinModelStatus status_before = get_model_info(id)
                                               .transform([](const BuiltinModelInfo& m) { return m.status; })
                                               .and_then([](BuiltinModelStatus s) -> std::optional<BuiltinModelStatus> {
                                                 if (s.kind == BuiltinModelStatus::Kind::error) return std::nullopt;
                                                 return s;
                                               })
                                               .value_or(BuiltinModelStatus::not_downloaded());
  set_status(id, BuiltinModelStatus::downloading(0));

  auto target = model_file_path(*row);
  DownloadRun run{id,
                  *row,
                  target,
                  models::partial_download_path(target),
                  limits_,
                  [&](BuiltinModelStatus status) { set_status(id, std::move(status)); },
                  cancel,
                  progress,
                  mode,
                  language};
  // Each step either hands on to the next or ends the download with the answer and the status it
  // leaves: never "downloading" once it has ended.
  bool set_aside = false;
  auto done = [&]() -> std::expected<void, DownloadStop> {
    // A file checked before and unchanged since needs no one to be asked.
    auto pin = models::pinned_model_digest(row->url);
    if (models::judge_placed_model_file(target, pin ? std::optional<std::string_view>(*pin) : std::nullopt).state ==
        models::PlacedFileState::verified) {
      LOG_INFO(model_manager_log, "Model '{}' already exists and was checked, skipping download", id);
      auto bytes = fs::file_size(target);
      run.report(bytes, bytes, 0);
      return {};
    }
    auto planned = TRY(plan_download(run, status_before));
    auto& [clients, plan] = planned;
    auto in_place = TRY(settle_file_in_place(run, plan));
    if (in_place == InPlace::complete) return {};
    if (auto moved = transfer(run, clients, plan); !moved) return moved;
    if (off_catalogue_size(run)) {
      auto placed = platform::place_written_file(run.partial, target);
      if (!platform::stands_in_place(placed))
        return disk_stop(std::error_code(placed.error().error, std::generic_category()));
      if (!placed) LOG_WARN(model_manager_log, "{}; the download is kept", placed.error().text);
      models::forget_partial_download(run.partial);
      set_aside = true;
      return {};
    }
    if (auto installed = models::install_checked_download(run.partial, target, plan); !installed)
      return stop(installed.error());
    return {};
  }();
  if (!done) {
    if (done.error().status.kind == BuiltinModelStatus::Kind::error) {
      std::lock_guard memory(memory_mutex_);
      failed_downloads_[id] = done.error().status;
    }
    set_status(id, done.error().status);
    return std::unexpected(std::move(done.error().error));
  }
  if (set_aside) {
    // Written whole here: a later look at the folder judges it by its size, not as a copy arriving.
    growth_.written_here(target);
    set_status(id, judge_model_file(run.row, target, nullptr).status, target);
    return {};
  }
  set_status(id, BuiltinModelStatus::available(), target, "verified");
  return {};
}

void ModelManager::cancel_download(const std::string& id) {
  LOG_INFO(model_manager_log, "Cancelling download for model: {}", id);
  {
    std::unique_lock lock(cancel_mutex_);
    if (auto running = cancels_.find(id); running != cancels_.end()) running->second.request_stop();
  }
  set_status(id, BuiltinModelStatus::not_downloaded());
  std::this_thread::sleep_for(100ms);
}

std::expected<void, std::string> ModelManager::delete_model(InterfaceLanguage language, const std::string& id) {
  LOG_INFO(model_manager_log, "Deleting model: {}", id);
  if (id.starts_with("ext:")) return delete_damaged_external(language, id);
  auto row = find_builtin_model(files_.get(), id);
  if (!row) return std::unexpected(unknown_model_error(id));
  auto path = model_file_path(*row);
  if (platform::exists_following_links(path)) {
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(logged_errno_failure(language, model_manager_log, "Failed to delete the model file", error.value()));
    models::forget_partial_download(path);
    LOG_INFO(model_manager_log, "Deleted model file: {}", path.string());
  }
  models::forget_file_check(path);
  discard_partial(models::partial_download_path(path));
  {
    std::lock_guard memory(memory_mutex_);
    failed_downloads_.erase(id);
  }
  set_status(id, BuiltinModelStatus::not_downloaded());
  return {};
}

std::expected<void, std::string> ModelManager::delete_damaged_external(InterfaceLanguage language, const std::string& id) {
  auto info = get_model_info(id);
  // Only a file that cannot be a model is this program's to remove from another program's folder;
  // Ollama keeps records of its own files, which a removed file would leave pointing nowhere.
  if (!info || info->status.kind != BuiltinModelStatus::Kind::corrupted || info->source == "ollama")
    return std::unexpected(std::string("external_model"));
  // A split model goes with all its parts: the first alone is no model, the others none at all.
  auto files = split_part_files(info->path);
  files.insert(files.begin(), info->path);
  for (const auto& file : files) {
    std::error_code error;
    fs::remove(file, error);
    if (error) return std::unexpected(logged_errno_failure(language, model_manager_log, "Failed to delete the model file", error.value()));
    LOG_INFO(model_manager_log, "Deleted damaged model file: {}", file.string());
  }
  std::unique_lock lock(models_mutex_);
  std::erase_if(models_, [&](const BuiltinModelInfo& m) { return m.name == id; });
  return {};
}

bool ModelManager::downloading(const std::string& id) const {
  std::shared_lock lock(downloads_mutex_);
  return active_downloads_.contains(id);
}

bool ModelManager::copying_seen() const {
  std::shared_lock lock(models_mutex_);
  return std::any_of(models_.begin(), models_.end(),
                     [](const BuiltinModelInfo& m) { return m.status.kind == BuiltinModelStatus::Kind::copying; });
}

std::expected<void, std::string> init_model_manager(App& app, ModelManagerState& state) {
  auto manager = TRY(create_initialized_manager(app, state, false));
  {
    std::lock_guard lock(state.slot);
    state.manager = std::move(manager);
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

void rescan_model_folders(App& app, ModelManagerState& state) {
  auto data = app.data_dir();
  scan_external_models(builtin_model_files(app)->external, data ? std::optional(*data) : std::nullopt);
  std::lock_guard lock(state.slot);
  if (state.manager) state.manager->scan_models();
}

DownloadProgressCallback emit_download_progress(App& app, std::string id) {
  return [handle = app.weak_from_this(), id = std::move(id)](const DownloadProgress& progress) {
    auto app = handle.lock();
    if (!app) return;
    app->events().emit<"builtin-ai-download-progress">(BuiltinDownloadProgress{.model = id,
                                                                               .progress = progress.percent,
                                                                               .downloaded_mb = progress.downloaded_mb,
                                                                               .total_mb = progress.total_mb,
                                                                               .speed_mbps = progress.speed_mbps,
                                                                               .status = "downloading"});
  };
}

}  // namespace tovrinax
