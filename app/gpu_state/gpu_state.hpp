// The machine's NVIDIA graphics cards as `nvidia-smi` reports them, and the verdict whether the
// GPU may be used. The probe runs once per process; `recompute_gpu_state` probes again. The first
// verdict of a run is compared with the one the previous run left in "gpu-state-last.json" of the
// runtime root, so that a gained or lost GPU is announced once.
#pragma once

#include "records/json.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

Json to_json(const GpuCard& card);
Json to_json(const GpuState& state);

// True once the installed speed-up pack passed its size check and may be handed to the helpers.
inline std::atomic<bool> GPU_PACK_READY{false};

// The speed-up pack's start-up (it settles GPU_PACK_READY) runs once per process; every verdict
// waits for it first, so that no verdict is made, and cached, before the pack was looked at. The
// pack's room installs its once-only guard when it registers; until then there is nothing to wait for.
void install_gpu_pack_startup_guard(std::function<void()> guard);

// The folder of the speed-up pack and of "gpu-state-last.json": "runtime" in the user's data folder
// of the product ("Tovrinax", or "Tovrinax RC" once `use_release_candidate_runtime_root` was
// called, which also lets $TOVRINAX_RUNTIME_ROOT, when set and not empty, name another folder as
// it stands). Not created here.
std::optional<std::filesystem::path> gpu_runtime_root();
void use_release_candidate_runtime_root();

// Whether the NVIDIA driver library "libcuda.so.1" is a file where the dynamic loader looks (the
// folders of LD_LIBRARY_PATH, then the system library folders): with no working nvidia-smi it
// tells a broken driver from a missing one. Only tested for existence.
bool nvidia_driver_library_present();

inline constexpr std::uint64_t gpu_card_min_vram_mb = 5800;

// Runs `nvidia-smi` (found on the search path) with `arguments`: its standard output when it ran
// and ended with 0, else none. Blocking.
std::optional<std::string> run_nvidia_smi(const std::vector<std::string>& arguments);

// The lines of the card query ("index, name, driver_version, memory.total, memory.free").
std::vector<GpuCard> parse_gpu_card_lines(std::string_view output);
// "CUDA Version: 12.4" in the banner of nvidia-smi.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cuda_version(std::string_view banner);

// One full probe, with TOVRINAX_GPU_SIMULATE ("no_card", "driver_broken", "driver_old",
// "vram_low") applied. Blocking.
GpuProbe probe_gpu();
// The cached probe, probed on first use (concurrent first callers wait for one probe). Blocking then.
GpuProbe cached_gpu_state();

// The verdict over a probe: the pack must be ready (GPU_PACK_READY) and no GPU run may have failed
// in this run for "ok". `previous` gives the notice "gained" or "lost" when usability changed.
GpuState build_gpu_state(const GpuProbe& probe, const std::optional<GpuLastRecord>& previous = std::nullopt);

// The cached verdict; the first call of a run probes, compares with the previous run's record and
// writes the new record. Blocking then.
GpuState get_gpu_state();
// Forgets a recorded GPU failure, probes again and replaces both caches; the new verdict carries no
// notice. Blocking.
GpuState recompute_gpu_state();
// A GPU run failed: every verdict that would be "ok" is "load_failed" until `recompute_gpu_state`,
// and the cached verdict says so at once. Callers log the reason.
void set_gpu_failed_for_session();
// The notice of the cached verdict with the verdict, handed out once per run.
std::optional<std::pair<std::string, GpuState>> take_gpu_notice();

std::optional<GpuLastRecord> read_gpu_state_last_record();
// Errors are ignored: the record only serves the next run's notice.
void write_gpu_state_last_record(const GpuState& state);

}  // namespace tovrinax
