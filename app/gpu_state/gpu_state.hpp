// The machine's NVIDIA graphics cards as `nvidia-smi` reports them, and the verdict whether the
// GPU may be used. The probe runs once per App (`GpuPackState`); `recompute_gpu_state` probes again. The first
// verdict of a run is compared with the one the previous run left in "gpu-state-last.json" of the
// runtime root, so that a gained or lost GPU is announced once.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrinax {

struct GpuCard {
  std::uint32_t index = 0;
  std::string name;
  std::string driver_version;
  std::uint64_t vram_total_mb = 0;  // MiB, as nvidia-smi reports them with "nounits"
  std::uint64_t vram_free_mb = 0;
  bool ok = false;  // at least 5800 MiB: enough for the GPU models
};

struct GpuProbe {
  std::vector<GpuCard> cards;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cuda;  // the driver's CUDA version
  bool driver_broken = false;
};

// The verdict: "reason" is one of "ok", "no_card", "driver_old", "driver_broken", "vram_low",
// "pack_missing", "load_failed".
struct GpuState {
  bool usable = false;
  std::string reason = "no_card";
  std::vector<GpuCard> cards;
  std::uint64_t best_card_vram_mb = 0;
  std::optional<std::string> cuda_version;
  bool pack_ready = false;
  std::optional<std::string> notice;
};

// "gpu-state-last.json": the verdict of the previous computation ("card" is informational).
struct GpuLastRecord {
  bool usable = false;
  std::string card;
};

constexpr auto record_layout(std::type_identity<GpuCard>) {
  return record<GpuCard>("GpuCard", field<&GpuCard::index>("index"), field<&GpuCard::name>("name"),
                         field<&GpuCard::driver_version>("driver_version"),
                         field<&GpuCard::vram_total_mb>("vram_total_mb"),
                         field<&GpuCard::vram_free_mb>("vram_free_mb"), field<&GpuCard::ok>("ok"));
}

constexpr auto record_layout(std::type_identity<GpuState>) {
  return record<GpuState>("GpuState", field<&GpuState::usable>("usable"), field<&GpuState::reason>("reason"),
                          field<&GpuState::cards>("cards"), field<&GpuState::best_card_vram_mb>("best_card_vram_mb"),
                          field<&GpuState::cuda_version>("cuda_version"), field<&GpuState::pack_ready>("pack_ready"),
                          field<&GpuState::notice>("notice"));
}

namespace gpu_runtime {
enum class PackHealth { NotNeeded, Verifying, Ready, Missing, Broken, Legacy, PendingRestart };

// "not_needed", "verifying", ... as the pages read them.
constexpr std::array<std::string_view, 7> variant_names(std::type_identity<PackHealth>) {
  return {"not_needed", "verifying", "ready", "missing", "broken", "legacy", "pending_restart"};
}

struct PackManifest;

struct PackStateSnapshot {
  PackHealth health = PackHealth::Missing;
  std::vector<std::string> bad_files;
  bool restart_recommended = false;  // an install ran in this process
  bool busy = false;                 // a download or install runs
};
}  // namespace gpu_runtime

// The App's GPU state: the runtime root (the speed-up pack's folders and "gpu-state-last.json"),
// the cached probe and verdict, the record of a GPU failure in this run, and the speed-up pack as
// the verdict and the pack's room (gpu_runtime) see it. The App holds one, placed by the pack's
// room when it registers, with the pack's start-up: that settles `ready` and runs once for this
// object; every verdict waits for it first, so that no verdict is made, and cached, before the
// pack was looked at. One made without a start-up has nothing to wait for (tests run the start-up
// themselves); one made without a root reads and writes no file.
class GpuPackState : public std::enable_shared_from_this<GpuPackState> {
 public:
  using Startup = std::function<void(GpuPackState& pack)>;
  GpuPackState() = default;
  explicit GpuPackState(std::optional<std::filesystem::path> runtime_root, Startup startup = {})
      : runtime_root_(std::move(runtime_root)), startup_(std::move(startup)) {}
  GpuPackState(const GpuPackState&) = delete;
  GpuPackState& operator=(const GpuPackState&) = delete;

  // The first caller runs the start-up; callers meanwhile wait for it to end.
  void ensure_started();

  // Not created here.
  const std::optional<std::filesystem::path>& runtime_root() const { return runtime_root_; }

  // True once the installed pack passed its size check and may be handed to the helpers.
  std::atomic<bool> ready{false};
  // Whether the GPU build of the whisper engine inside this program may use the pack. This build
  // has none, so nothing sets it; the pack's checks clear it whenever the pack is found wanting.
  std::atomic<bool> whisper_gpu{false};

  // The pack's health for the pages, read and changed under its lock.
  template <class F>
  auto with_pack_phase(F&& change) {
    std::lock_guard lock(phase_mutex_);
    return change(phase_);
  }

  // The pack checks running on threads of their own.
  void pack_check_started();
  void pack_check_ended();
  // False when one still ran after `limit`.
  bool wait_for_pack_checks(std::chrono::milliseconds limit);

  // The pack manifest placed for this App in place of the built-in one (a release candidate's test
  // manifest, a test's), or none; the pack's room reads it through `gpu_runtime::pack_manifest`.
  std::shared_ptr<const gpu_runtime::PackManifest> placed_manifest() const;
  void place_manifest(std::shared_ptr<const gpu_runtime::PackManifest> manifest);

 private:
  friend GpuProbe cached_gpu_state(GpuPackState& pack);
  friend GpuState get_gpu_state(GpuPackState& pack);
  friend GpuState recompute_gpu_state(GpuPackState& pack);
  friend void set_gpu_failed_for_session(GpuPackState& pack);
  friend bool gpu_failed_for_session(GpuPackState& pack);
  friend std::optional<std::pair<std::string, GpuState>> take_gpu_notice(GpuPackState& pack);

  std::optional<std::filesystem::path> runtime_root_;
  Startup startup_;
  std::once_flag started_;
  std::mutex probe_mutex_;
  std::optional<GpuProbe> probe_;
  std::mutex verdict_mutex_;
  std::optional<GpuState> verdict_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> notice_delivered_{false};
  std::mutex phase_mutex_;
  gpu_runtime::PackStateSnapshot phase_;
  std::mutex checks_mutex_;
  std::condition_variable checks_changed_;
  int checks_running_ = 0;
  mutable std::mutex manifest_mutex_;
  std::shared_ptr<const gpu_runtime::PackManifest> manifest_;
};

// The product's runtime root: "runtime" in the user's data folder of the product ("Tovrinax", or
// "Tovrinax RC" for a release candidate, which also lets $TOVRINAX_RUNTIME_ROOT, when set and not
// empty, name another folder as it stands).
std::optional<std::filesystem::path> product_runtime_root(bool release_candidate);

// Whether the NVIDIA driver library "libcuda.so.1" is a file where the dynamic loader looks (the
// folders of LD_LIBRARY_PATH, then the system library folders): with no working nvidia-smi it
// tells a broken driver from a missing one. Only tested for existence.
bool nvidia_driver_library_present();

inline constexpr std::uint64_t gpu_card_min_vram_mb = 5800;

// Runs `nvidia-smi` (found on the search path) with `arguments`: its standard output when it ran
// and ended with 0, else none. Blocking; a run that has not ended after nvidia_smi_time_limit (a
// driver that no longer answers) is ended and counts as failed.
inline constexpr std::chrono::seconds nvidia_smi_time_limit{20};
std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& arguments);

// The lines of the card query ("index, name, driver_version, memory.total, memory.free").
std::vector<GpuCard> parse_gpu_card_lines(std::string_view output);
// "CUDA Version: 12.4" in the banner of nvidia-smi.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cuda_version(std::string_view banner);

// One full probe, with TOVRINAX_GPU_SIMULATE ("no_card", "driver_broken", "driver_old",
// "vram_low") applied. Blocking.
GpuProbe probe_gpu();
// The cached probe, probed on first use (concurrent first callers wait for one probe). Blocking then.
GpuProbe cached_gpu_state(GpuPackState& pack);
// At least one card in the cached probe: the cards do not depend on the pack, so this neither
// waits for the pack's start-up nor makes a verdict.
bool nvidia_card_present(GpuPackState& pack);

// The verdict over a probe: the pack must be ready (`pack_ready`) and no GPU run may have failed in
// this run (`gpu_failed`) for "ok". `previous` gives the notice "gained" or "lost" when usability
// changed.
// (The default is a named empty record rather than a temporary one: g++ 12 warns, falsely, of an
// uninitialised string in a temporary std::optional<GpuLastRecord>.)
inline const std::optional<GpuLastRecord> no_gpu_last_record;
GpuState build_gpu_state(const GpuProbe& probe, bool pack_ready, bool gpu_failed = false,
                         const std::optional<GpuLastRecord>& previous = no_gpu_last_record);

// The cached verdict, after the pack's start-up; the first call of a run probes, compares with the
// previous run's record and writes the new record. Blocking then.
// The notice compares this run with the record the previous run left and is handed out once.
GpuState get_gpu_state(GpuPackState& pack);
// Forgets a recorded GPU failure, probes again and replaces both caches; the new verdict carries no
// notice. Blocking.
GpuState recompute_gpu_state(GpuPackState& pack);
// A GPU run failed: every verdict that would be "ok" is "load_failed" until `recompute_gpu_state`,
// and the cached verdict says so at once. Callers log the reason.
void set_gpu_failed_for_session(GpuPackState& pack);
// Whether a GPU run failed since the start or the last `recompute_gpu_state`: the one record of
// that failure, which every engine that would start on the card asks.
bool gpu_failed_for_session(GpuPackState& pack);
// The notice of the cached verdict with the verdict, handed out once per run.
std::optional<std::pair<std::string, GpuState>> take_gpu_notice(GpuPackState& pack);

// In `runtime_root`.
std::optional<GpuLastRecord> read_gpu_state_last_record(const std::filesystem::path& runtime_root);
// Errors are ignored: the record only serves the next run's notice.
void write_gpu_state_last_record(const std::filesystem::path& runtime_root, const GpuState& state);

}  // namespace tovrinax
