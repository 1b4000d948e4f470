/*
 * Fetches the pack's archive and installs it under the busy mark. The public function claims the
 * mark, turns exceptions into error text and corrects the busy field of the answer;
 * fetch_and_install does the steps between. The archive goes into a partial file in the runtime
 * root, which most transfer failures leave for the next attempt, and then through the same install
 * as an archive chosen by hand. Older packs are removed only after the new one is ready.
 */
#include "gpu_runtime/download.hpp"

#include "core/log.hpp"
#include "models/downloader.hpp"
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view download_log = "app_lib::gpu_runtime";
// Least number of bytes between two progress events, 4,194,304.
constexpr std::uint64_t download_event_step = 4ull * 1024 * 1024;

// Releases the busy mark however the download ends.
struct BusyMark {
  GpuPackState& pack;
  ~BusyMark() { try_set_pack_busy(pack, false); }
};

// The answer's text of a failed transfer: the codes the settings page reads ("http|404",
// "disk|…"), each with its kind before it for the download queue.
std::string transfer_failure_text(InterfaceLanguage language, const models::DownloadFailure& failure) {
  using models::DownloadFault;
  // A refusal with status 404 becomes "serverError:404|http|404". The four write faults share the
  // "disk|" code followed by their detail, and faults without a case of their own are worded in
  // the interface language.
  switch (failure.fault) {
    case DownloadFault::refused: return models::told_download_failure(failure, fmt::format("http|{}", failure.status));
    case DownloadFault::not_written:
    case DownloadFault::not_opened:
    case DownloadFault::not_appended:
    case DownloadFault::no_space: return models::told_download_failure(failure, "disk|" + failure.detail);
    case DownloadFault::not_synced: return models::told_download_failure(failure, failure.detail);
    default: return models::download_failure_text(language, failure);
  }
}

// Steps after the busy mark was claimed; every failure is the answer's error text.
std::expected<GpuRuntimeStatus, std::string> fetch_and_install(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                               GpuPackState& pack,
                                                               const ProgressSink& progress,
                                                               const PackDownloadLimits& limits) {
  // The address is judged before the root is created, so a refused one leaves the disk untouched.
  auto address = resolve_pack_download_url(pack);
  if (!is_allowed_download_url(address)) return std::unexpected(std::string("no_url|"));
  auto root = TRY(create_pack_runtime_root(pack));
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;
  // The file name is built from the pack's id, so a kept part is continued only for the pack with
  // that id.
  auto partial = partial_download(root, requirements);

  auto clients = net::build_http_client_pair(mode, {.connect_timeout = limits.connect});
  if (!clients) return std::unexpected(net::logged_net_failure(language, download_log, "The pack download did not start", clients.error()));
  // The archive is checked file by file as it is installed, not as a whole here.
  std::uint64_t last_sent = 0;
  // A part that is already there is continued with a range request: 1,029 bytes on disk ask for
  // "bytes=1029-".
  auto fetched = models::download_model_file(*clients, {.plan = {.fetch_url = address},
                                                        .file = partial,
                                                        .resume = models::ResumeRule::continue_kept,
                                                        .idle = limits.idle,
                                                        .progress =
                                                            [&](const models::DownloadCount& count) {
                                                              // Counts of 3, 5, 8 and 9 MiB send events at 5 and 9
                                                              // only. The kept bytes of an earlier attempt are
                                                              // part of the count, so a continued download does
                                                              // not report from zero again.
                                                              if (count.done - last_sent < download_event_step) return;
                                                              last_sent = count.done;
                                                              if (progress) progress({"download", count.done, count.total});
                                                            },
                                                        .log_target = download_log});
  if (!fetched) {
    if (fetched.error().fault == models::DownloadFault::not_written) {
      // What was written may be short of what arrived: the next attempt starts over.
      platform::remove_file_quietly(partial);
      models::forget_partial_download(partial);
    }
    return std::unexpected(transfer_failure_text(language, fetched.error()));
  }
  // Sent whatever the step, so the page sees the end. Taking the larger number as the total keeps
  // done from exceeding it when the server announced no size or too small a one.
  if (progress) progress({"download", fetched->bytes, std::max(fetched->announced, fetched->bytes)});

  // The archive goes whether the install worked or not. If a bad one stayed, the next attempt
  // would try to continue it instead of fetching it again.
  auto installed = install_pack_from_zip(pack, partial, progress);
  std::error_code error;
  fs::remove(partial, error);
  if (!installed) return installed;
  // A pack waiting for a restart keeps the older folders. After the removal the status is built
  // anew, because the one from the install still lists them.
  if (installed->health == PackHealth::Ready && !installed->other_packs.empty()) {
    remove_old_pack_folders(root, requirements);
    return build_gpu_runtime_status(pack);
  }
  return installed;
}

}  // namespace

std::expected<GpuRuntimeStatus, std::string> download_gpu_pack(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                                GpuPackState& pack,
                                                                const ProgressSink& progress,
                                                                const PackDownloadLimits& limits) {
  // The releasing object is made only after the claim succeeded; made earlier, it would clear the
  // mark of the operation that is already running.
  if (!try_set_pack_busy(pack, true)) return std::unexpected(std::string("busy|"));
  BusyMark release{pack};
  std::expected<GpuRuntimeStatus, std::string> result = std::unexpected(std::string());
  try {
    result = fetch_and_install(language, mode, pack, progress, limits);
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  }
  if (!result) LOG_WARN(download_log, "Graphics pack download failed: {}", result.error());
  try_set_pack_busy(pack, false);
  // The answer is read by the page as it stands: it describes the pack after this download.
  if (result) result->busy = read_pack_state(pack).busy;
  return result;
}

}  // namespace tovrinax::gpu_runtime
