/*
 * Decides at start-up whether the pack can be used, then answers status and hand-out requests from
 * that result. pack_startup settles the folder before judging it: a staged pack moves in,
 * set-aside folders go, and only then are sizes and the last full check's record compared.
 * build_gpu_runtime_status, recheck_ready_pack and usable_gpu_pack_dir call ensure_started first,
 * so they work on its outcome. The `ready` flag and the health are separate values: the hand-out
 * goes by the flag, the pages read the health, and a failed recheck changes both.
 */
#include "gpu_runtime/status.hpp"

#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/caught.hpp"

#include <fmt/format.h>

#include <mutex>

namespace fs = std::filesystem;

namespace tovrinax::gpu_runtime {
namespace {

constexpr std::string_view status_log = "app_lib::gpu_runtime";
constexpr std::uint64_t bytes_per_mb = 1024 * 1024;

}  // namespace

void pack_startup(GpuPackState& pack) {
  bool nvidia = nvidia_card_present(pack);
  const auto& root = pack.runtime_root();
  if (!root) {
    set_gpu_pack_phase(pack, nvidia ? PackHealth::Missing : PackHealth::NotNeeded, {});
    return;
  }
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;
  std::error_code error;
  if (fs::is_regular_file(staging_folder(*root, requirements) / ".complete", error)) {
    auto outcome = apply_staged_pack(*root, requirements);
    if (!outcome)
      LOG_WARN(status_log, "GPU 元件包：完成待安裝失敗：{}", outcome.error());
    else if (*outcome == InstallOutcome::Installed)
      LOG_INFO(status_log, "GPU 元件包：完成上次待重新啟動的安裝");
    else
      LOG_WARN(status_log, "GPU 元件包：舊資料夾仍在使用中，下次啟動再換");
  }
  // Runs after the staged pack is placed, so a folder set aside a moment ago is removed too.
  remove_leftover_old_folders(*root, requirements);

  auto folder = pack_folder(*root, requirements);
  auto unready = find_unready_pack_files(folder, requirements);
  if (!unready.empty()) {
    bool legacy = legacy_gpu_files_present();
    pack.whisper_gpu = false;
    // With five files in the manifest, two unready means a damaged pack and the two are listed;
    // all five unready means no pack, and the list stays empty. Old-layout files beside the
    // program outrank both cases.
    bool some = unready.size() < requirements.files.size();
    PackHealth health = legacy ? PackHealth::Legacy
                        : some ? PackHealth::Broken
                        : nvidia ? PackHealth::Missing
                                 : PackHealth::NotNeeded;
    LOG_INFO(status_log, "GPU 元件包 {}：{}（缺 {} 個檔案）；Whisper GPU = {}", requirements.id,
             health_log_name(health), unready.size(), pack.whisper_gpu.load());
    // Comes after the log line because the move empties the list whose size is logged.
    set_gpu_pack_phase(pack, health, some ? std::move(unready) : std::vector<std::string>{});
    return;
  }
  pack.whisper_gpu = false;
  // Right sizes are enough to hand the pack out, even while the full check is still running.
  pack.ready = true;
  if (verified_cache_matches(folder, requirements)) {
    set_gpu_pack_phase(pack, PackHealth::Ready, {});
  } else {
    // Set before the thread starts; the other way round, this could overwrite the verdict of a
    // check that finished quickly.
    set_gpu_pack_phase(pack, PackHealth::Verifying, {});
    // shared_from_this throws std::bad_weak_ptr unless a shared pointer already owns `pack`.
    start_pack_verify_thread(pack.shared_from_this());
  }
  LOG_INFO(status_log, "GPU 元件包 {}：{}", requirements.id, folder.string());
}

GpuRuntimeStatus build_gpu_runtime_status(GpuPackState& pack) {
  pack.ensure_started();
  const auto& root = pack.runtime_root();
  auto manifest = pack_manifest(pack);
  const auto& requirements = manifest->requirements;
  GpuRuntimeStatus status;
  status.id = requirements.id;
  if (root) status.pack_dir = pack_folder(*root, requirements).string();
  status.nvidia = nvidia_card_present(pack);
  status.whisper_gpu = pack.whisper_gpu.load();
  // Whole mebibytes, rounded down: 1,572,864 bytes gives 1.
  status.size_mb = requirements.total_bytes / bytes_per_mb;
  status.download_url = resolve_pack_download_url(pack);
  if (root) {
    std::error_code error;
    status.download_requested = fs::is_regular_file(*root / "download-requested", error);
    status.other_packs = list_old_pack_folders(*root, requirements);
  }
  auto state = read_pack_state(pack);
  status.health = state.health;
  status.bad_files = std::move(state.bad_files);
  status.restart_recommended = state.restart_recommended;
  status.busy = state.busy;
  return status;
}

std::expected<GpuRuntimeStatus, std::string> install_pack_from_zip(GpuPackState& pack, const fs::path& archive,
                                                                   const ProgressSink& progress) {
  // An error text is returned from here unchanged; on success the outcome value is dropped and the
  // caller gets only the status.
  TRY(place_pack_from_zip(pack, archive, progress));
  return build_gpu_runtime_status(pack);
}

std::optional<std::vector<std::string>> recheck_ready_pack(GpuPackState& pack) {
  pack.ensure_started();
  if (!pack.ready.load()) return std::nullopt;
  const auto& root = pack.runtime_root();
  if (!root) return std::nullopt;
  auto manifest = pack_manifest(pack);
  auto unready = find_unready_pack_files(pack_folder(*root, manifest->requirements), manifest->requirements);
  if (unready.empty()) return std::nullopt;
  // Cleared before the health changes, so usable_gpu_pack_dir stops handing out the folder before
  // the pages read "broken".
  pack.ready = false;
  pack.whisper_gpu = false;
  LOG_WARN(status_log, "GPU 元件包缺檔：{}", fmt::join(unready, ", "));
  set_gpu_pack_phase(pack, PackHealth::Broken, unready);
  return unready;
}

std::optional<fs::path> usable_gpu_pack_dir(GpuPackState& pack) {
  pack.ensure_started();
  // Tested before the GPU verdict, so none is requested for a pack that is not ready. The files
  // are not looked at here; recheck_ready_pack does that.
  if (!pack.ready.load()) return std::nullopt;
  if (!get_gpu_state(pack).usable) return std::nullopt;
  const auto& root = pack.runtime_root();
  if (!root) return std::nullopt;
  return pack_folder(*root, pack_manifest(pack)->requirements);
}

}  // namespace tovrinax::gpu_runtime
