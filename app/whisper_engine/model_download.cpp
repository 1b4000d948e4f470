/*
 * Maps a model id to a fixed hub address and runs the download from the first request to the
 * installed file. A download registers a handle under its id, transfers into a partial file,
 * checks header and size, moves the file into place, and then sets the model's status and leaves
 * the registry. Cancelling works through the same handle: the canceller requests a stop and waits,
 * while the download notices the stop at its checkpoints and cleans up on its own thread. The
 * registry, the model table and the handle have separate locks, and the handle is marked done
 * last, because that releases the waiting canceller.
 */
#include "whisper_engine/model_download.hpp"

#include "core/log.hpp"
#include "models/download_plan.hpp"
#include "models/model_hub.hpp"
#include "models/downloader.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "text/failure.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tovrinax::whisper {
namespace {

// The views point at string literals, so a row owns nothing and stays valid for the whole run.
struct DownloadSource {
  std::string_view id;
  std::string_view repository;  // owner/name/resolve/revision
  std::string_view file;
};

// The revision is part of the address. The tests' catalogue file keys its digests by that whole
// address, so a changed revision also needs its digest under the new one.
constexpr std::string_view whisper_cpp = "ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1";
// The Breeze ASR repositories belong to personal accounts; their digests come from the
// maintainer's model catalogue file until this build pins them.
constexpr std::string_view breeze_25 = "alan314159/breeze-asr-25-ggml/resolve/36c726093efe1760d1dd39c3cfe8b6a7282437d1";
constexpr std::string_view breeze_26 = "lsheep/Breeze-ASR-26-GGML/resolve/2665d49ba0025177bd81c61c1b0ec2cd875735a7";
// The f16 file lies in another repository than the two quantised ones, so it needs its own path
// and revision.
constexpr std::string_view breeze_26_f16 =
    "andybi7676/Breeze-ASR-26-GGML/resolve/0d1ddeff646ece69185303baed5326e466a129b8";

// The hub's file name need not match the local one, which is built from the id: breeze-asr-26-q5_0
// is fetched as ggml-model-q5_0.bin and stored as ggml-breeze-asr-26-q5_0.bin. The array size must
// follow the rows: one row too many does not compile, one too few leaves a blank entry.
constexpr std::array<DownloadSource, 17> sources = {{
    {"tiny", whisper_cpp, "ggml-tiny.bin"},
    {"base", whisper_cpp, "ggml-base.bin"},
    {"small", whisper_cpp, "ggml-small.bin"},
    {"medium", whisper_cpp, "ggml-medium.bin"},
    {"large-v3", whisper_cpp, "ggml-large-v3.bin"},
    {"large-v3-turbo", whisper_cpp, "ggml-large-v3-turbo.bin"},
    {"tiny-q5_1", whisper_cpp, "ggml-tiny-q5_1.bin"},
    {"base-q5_1", whisper_cpp, "ggml-base-q5_1.bin"},
    {"small-q5_1", whisper_cpp, "ggml-small-q5_1.bin"},
    {"medium-q5_0", whisper_cpp, "ggml-medium-q5_0.bin"},
    {"large-v3-q5_0", whisper_cpp, "ggml-large-v3-q5_0.bin"},
    {"large-v3-turbo-q5_0", whisper_cpp, "ggml-large-v3-turbo-q5_0.bin"},
    {"breeze-asr-25-q5_0", breeze_25, "ggml-breeze-asr-25-q5_0.bin"},
    {"breeze-asr-25-q8_0", breeze_25, "ggml-breeze-asr-25-q8_0.bin"},
    {"breeze-asr-26-q5_0", breeze_26, "ggml-model-q5_0.bin"},
    {"breeze-asr-26-q8_0", breeze_26, "ggml-model-q8_0.bin"},
    {"breeze-asr-26-f16", breeze_26_f16, "ggml-model.bin"},
}};

}  // namespace

std::optional<std::string> whisper_model_download_url(std::string_view model_id) {
  // Ids are compared exactly, with no fallback to a similar name: "tiny" does not find
  // "tiny-q5_1".
  for (const DownloadSource& source : sources)
    if (source.id == model_id)
      return std::string(models::hub_https_prefix) + std::string(source.repository) + "/" + std::string(source.file);
  return std::nullopt;
}

bool whisper_model_downloadable(std::string_view model_id) {
  auto url = whisper_model_download_url(model_id);
  // An unknown id ends here without asking the models code.
  return url && models::model_download_offered(*url);
}

}  // namespace tovrinax::whisper

// ---- downloads --------------------------------------------------------------------------------


namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view model_download_log = "app_lib::whisper_engine::whisper_engine";

// Callers tell a cancel from a failure by the flag and need not compare the text.
EngineError cancelled() {
  EngineError error = engine_error(std::string(download_cancelled_text));
  error.cancelled_download = true;
  return error;
}

// Takes the table lock itself, so the caller must not hold it. An id the table does not know is
// ignored, and without a path the stored one stays as it was.
void set_status(WhisperEngine& engine, const std::string& id, WhisperModelStatus status,
                std::optional<fs::path> path = std::nullopt) {
  std::unique_lock table(engine.model_table_lock);
  auto entry = engine.model_table.find(id);
  if (entry == engine.model_table.end()) return;
  entry->second.status = std::move(status);
  if (path) entry->second.path = *path;
}

// The flag changes under the lock the canceller waits with, so the wake-up cannot fall between its
// test and its sleep.
void finish(WhisperDownloadHandle& handle) {
  std::lock_guard lock(handle.lock);
  handle.done = true;
  handle.changed.notify_all();
}

// Marks the handle abandoned when the download leaves without finishing (an exception).
struct AbandonGuard {
  std::shared_ptr<WhisperDownloadHandle> handle;
  // Runs on every way out of the download and does nothing after finish(). Otherwise it wakes the
  // canceller at once, which would else wait its full 5 s for a download that is gone.
  ~AbandonGuard() {
    std::lock_guard lock(handle->lock);
    if (!handle->done) {
      handle->abandoned = true;
      handle->changed.notify_all();
    }
  }
};

// Compares the handle and not just the id, since another download may have registered under the
// same id. The caller must hold active_downloads_lock.
bool owns(WhisperEngine& engine, const std::string& id, const std::shared_ptr<WhisperDownloadHandle>& handle) {
  auto entry = engine.active_downloads.find(id);
  return entry != engine.active_downloads.end() && entry->second == handle;
}

// Steps 3 to 5: the transfer into `target` and the check of its size and digest; answers what the
// file was checked against. The transfer starts from the first byte and is not asked again: a
// connection that breaks off ends the download.
EngineResult<models::ModelDownloadPlan> transfer(const net::NetModeHandle& mode, WhisperEngine& engine, const std::string& id, const std::string& url,
                            const fs::path& target_path, const std::shared_ptr<WhisperDownloadHandle>& handle,
                            const std::function<void(std::uint8_t)>& progress) {
  // The handle is already registered, so a cancel can arrive before the first step here; the token
  // is therefore tested before anything is written.
  std::stop_token token = handle->cancel.get_token();
  if (token.stop_requested()) return std::unexpected(cancelled());
  const InterfaceLanguage language = engine.machine.language->get();
  std::error_code ec;
  fs::create_directories(target_path.parent_path(), ec);
  if (ec) return std::unexpected(engine_error(logged_errno_failure(language, model_download_log, "Failed to create models directory", ec.value())));
  set_status(engine, id, ModelDownloading{0});
  net::HttpClientOptions options;
  options.user_agent = std::string(whisper_download_user_agent);
  options.connect_timeout = std::chrono::seconds(20);
  auto clients = net::build_http_client_pair(mode, options);
  if (!clients)
    return std::unexpected(engine_error(net::logged_net_failure(language, model_download_log, "Failed to create download client", clients.error())));

  auto plan = models::plan_model_download(*clients, {.url = url, .cancel = token, .language = language});
  // The stop is tested before the plan's own error, because a cancelled lookup may also come back
  // as a failure and should be told as a cancel.
  if (token.stop_requested()) return std::unexpected(cancelled());
  if (!plan) return std::unexpected(engine_error(models::model_download_plan_failure(language, plan.error(), "ggml-" + id + ".bin")));

  bool started = false;
  std::uint8_t last = 0;
  auto last_time = std::chrono::steady_clock::now();
  // The first call reports 0 whatever has already arrived, so a listener hears 0 first. Later
  // calls report when the percentage rises, when it is 100, or after 2 s without a report, which
  // keeps the many small counts from taking the table lock each time.
  auto report = [&](const models::DownloadCount& count) {
    if (!std::exchange(started, true)) {
      if (progress) progress(0);
      return;
    }
    // With an unknown total the percentage stays 0 and the 2 s rule alone sends reports. Otherwise
    // it is cut down to a whole number: 1 of 3 bytes gives 33. The clamp keeps the value within
    // what the 8-bit type can hold, as converting a larger double would be undefined.
    std::uint8_t percent = 0;
    if (count.total > 0)
      percent = static_cast<std::uint8_t>(
          std::clamp(static_cast<double>(count.done) / static_cast<double>(count.total) * 100.0, 0.0, 255.0));
    auto now = std::chrono::steady_clock::now();
    if (percent > last || percent == 100 || now - last_time >= std::chrono::seconds(2)) {
      set_status(engine, id, ModelDownloading{percent});
      if (progress) progress(percent);
      last = percent;
      last_time = now;
    }
  };
  // The file named here is the partial path the caller passed in, not the model's final name.
  auto fetched = models::download_model_file(*clients, {.plan = *plan,
                                                        .file = target_path,
                                                        .resume = models::ResumeRule::start_over,
                                                        .cancel = token,
                                                        .progress = report,
                                                        .log_target = model_download_log});
  if (!fetched) {
    if (fetched.error().fault == models::DownloadFault::cancelled || token.stop_requested()) return std::unexpected(cancelled());
    return std::unexpected(engine_error(models::download_failure_text(language, fetched.error())));
  }
  // Sent even if the last count already gave 100, so a listener may hear it twice. The model is
  // not available yet: header, size and the move into place still follow.
  set_status(engine, id, ModelDownloading{100});
  if (progress) progress(100);
  // The caller needs the plan again to install the file.
  return std::move(*plan);
}

}  // namespace

EngineResult<void> download_whisper_model(const net::NetModeHandle& mode, WhisperEngine& engine,
                                          const std::string& id,
                                          std::function<void(std::uint8_t)> progress) {
  LOG_INFO(model_download_log, "Starting download for model: {}", id);
  auto url = whisper_model_download_url(id);
  if (!url) return std::unexpected(engine_error("Unsupported model: " + id));

  auto handle = std::make_shared<WhisperDownloadHandle>();
  {
    // Lookup and insertion happen under one lock, so two calls for the same model cannot both get
    // through. The refused one returns before it has a guard and leaves the running download's
    // handle alone.
    std::lock_guard lock(engine.active_downloads_lock);
    if (engine.active_downloads.contains(id))
      return std::unexpected(engine_error("Download already in progress for model: " + id));
    engine.active_downloads.emplace(id, handle);
  }
  // Placed after the registration: from here on a canceller can find the handle and wait for it.
  AbandonGuard guard{handle};
  std::optional<std::string> folder = models::huggingface_repo_path(*url);
  fs::path target_path = models::resolve_model_file_path(engine.models_dir, folder, std::nullopt, "ggml-" + id + ".bin");
  // The file grows beside the model under a name of its own and takes the model's name only once
  // every check passed: a refused, failed or cancelled download leaves a model already there alone.
  fs::path partial_path = models::partial_download_path(target_path);

  auto transferred = transfer(mode, engine, id, *url, partial_path, handle, progress);
  // Starts out as success, and the steps below replace it with an error. While it is a success,
  // transferred holds a plan.
  EngineResult<void> result;
  if (!transferred) result = std::unexpected(transferred.error());
  std::stop_token token = handle->cancel.get_token();

  {
    // Another owner's registry entry and table row must not be changed, so a download that lost
    // its place returns without touching either. The lock is dropped before the file checks, which
    // would otherwise hold up other downloads and cancels.
    std::unique_lock lock(engine.active_downloads_lock);
    if (!owns(engine, id, handle)) {
      lock.unlock();
      LOG_WARN(model_download_log, "Download owner for {} was no longer active during finalization", id);
      finish(*handle);
      return result;
    }
  }
  if (result && !token.stop_requested()) {
    // The header comes before the size, so a small file with a wrong beginning is told as a wrong
    // header and not as too small.
    if (auto header = validate_whisper_model_file(partial_path); !header) {
      result = std::unexpected(engine_error(models::told_download_failure(FailureKind::file_damaged, header.error())));
    } else if (const WhisperCatalogueRow* row = find_catalogue_row(id); !row) {
      result = std::unexpected(engine_error("Unsupported model for download validation: " + id));
    } else {
      // The catalogue row gives the lower limit in MiB, turned into bytes here: 162 MiB for
      // small-q5_1 is 169869312 bytes, so a file of 1048576 bytes is refused.
      std::uint64_t minimum = minimum_model_mib(row->size_mb) * 1048576;
      std::error_code ec;
      std::uint64_t size = fs::file_size(partial_path, ec);
      if (ec)
        result = std::unexpected(engine_error("Failed to read downloaded model file metadata: " + ec.message()));
      else if (size < minimum)
        result = std::unexpected(engine_error(models::told_download_failure(
            FailureKind::file_damaged, "Downloaded model file is too small: " + std::to_string(size) +
                                           " bytes (expected at least " + std::to_string(minimum) + " bytes)")));
    }
  }

  std::error_code ec;
  if (result && !token.stop_requested()) {
    // The model's name is first touched here, after digest, header and size have passed.
    if (auto installed = models::install_checked_download(partial_path, target_path, *transferred); !installed) {
      LOG_WARN(model_download_log, "Failed to move the downloaded file into place: {}", installed.error());
      result = std::unexpected(engine_error(installed.error()));
    }
  }
  // The error-code forms do not throw on file system errors, so a failed clean-up is logged and
  // the download's own error is still returned. If the file vanished in between, remove() gives
  // false without an error and nothing is logged.
  if (!result && !token.stop_requested() && fs::exists(partial_path, ec)) {
    if (fs::remove(partial_path, ec))
      LOG_INFO(model_download_log, "Cleaned up failed download file: {}", partial_path.string());
    else if (ec)
      LOG_WARN(model_download_log, "Failed to clean up failed download file: {}", ec.message());
  }
  if (!token.stop_requested()) {
    // Ownership is tested again, because the lock was free during the file checks. It is released
    // before set_status(), so the table lock is not taken inside it here.
    std::unique_lock lock(engine.active_downloads_lock);
    if (owns(engine, id, handle)) {
      engine.active_downloads.erase(id);
      lock.unlock();
      if (result)
        set_status(engine, id, ModelAvailable{}, target_path);
      else
        set_status(engine, id, ModelMissing{});
      finish(*handle);
      return result;
    }
    LOG_WARN(model_download_log, "Download owner for {} was no longer active during finalization", id);
    lock.unlock();
    if (!token.stop_requested()) {
      finish(*handle);
      return result;
    }
  }
  // Cancelled, owner or not.
  if (fs::exists(partial_path, ec)) {
    if (fs::remove(partial_path, ec))
      LOG_INFO(model_download_log, "Cleaned up cancelled download file: {}", partial_path.string());
    else if (ec)
      LOG_WARN(model_download_log, "Failed to clean up cancelled download file: {}", ec.message());
  }
  {
    // Both locks are held together, the registry's first; code that needs both must keep this
    // order or risk a deadlock. The status is written directly because set_status() would take the
    // table lock a second time.
    std::lock_guard registry(engine.active_downloads_lock);
    std::unique_lock table(engine.model_table_lock);
    if (owns(engine, id, handle)) {
      if (auto entry = engine.model_table.find(id); entry != engine.model_table.end()) entry->second.status = ModelMissing{};
      engine.active_downloads.erase(id);
    } else {
      LOG_WARN(model_download_log, "Download owner for {} was no longer active during cancellation cleanup", id);
    }
  }
  // Comes after the file, the table and the registry are cleaned up, and after both locks are
  // released, so a canceller that wakes finds the entry gone.
  finish(*handle);
  return std::unexpected(cancelled());
}

std::expected<std::string, std::string> cancel_whisper_download(WhisperEngine& engine, const std::string& id) {
  LOG_INFO(model_download_log, "Cancelling download for model: {}", id);
  std::shared_ptr<WhisperDownloadHandle> handle;
  {
    std::lock_guard lock(engine.active_downloads_lock);
    auto entry = engine.active_downloads.find(id);
    if (entry == engine.active_downloads.end()) return std::string("cancelled");
    // The shared pointer keeps the handle alive after the download drops it from the registry. The
    // registry lock must be released before the wait, since the download needs it to clean up.
    handle = entry->second;
  }
  handle->cancel.request_stop();
  std::unique_lock lock(handle->lock);
  // The condition is tested before sleeping, so a download that ended already is answered at once.
  // The wait gives up the handle's lock, which finish() needs.
  bool ended = handle->changed.wait_for(lock, std::chrono::seconds(5), [&] { return handle->done || handle->abandoned; });
  // The stop request stays in force: the download still ends by itself, just later than this
  // answer.
  if (!ended) return std::string("pending");
  if (handle->done) return std::string("cancelled");
  return std::unexpected(std::string("Download worker ended before completing cancellation cleanup"));
}

}  // namespace tovrinax::whisper
