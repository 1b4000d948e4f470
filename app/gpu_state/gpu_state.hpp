// The machine's NVIDIA graphics cards as `nvidia-smi` reports them, and the verdict whether the
// GPU may be used. The probe runs once per process; `recompute_gpu_state` probes again. The first
// verdict of a run is compared with the one the previous run left in "gpu-state-last.json" of the
// runtime root, so that a gained or lost GPU is announced once.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// The speed-up pack as the verdict sees it. The App holds one, placed by the pack's room when it
// registers, with the pack's start-up: that settles `ready` and runs once for this object; every
// verdict waits for it first, so that no verdict is made, and cached, before the pack was looked
// at. One made without a start-up has nothing to wait for (tests run the start-up themselves).
class GpuPackState : public std::enable_shared_from_this<GpuPackState> {
 public:
  using Startup = std::function<void(GpuPackState& pack)>;
  GpuPackState() = default;
  explicit GpuPackState(Startup startup) : startup_(std::move(startup)) {}
  GpuPackState(const GpuPackState&) = delete;
  GpuPackState& operator=(const GpuPackState&) = delete;

  // The first caller runs the start-up; callers meanwhile wait for it to end.
  void ensure_started();

  // True once the installed pack passed its size check and may be handed to the helpers.
  std::atomic<bool> ready{false};

 private:
  Startup startup_;
  std::once_flag started_;
};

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
// At least one card in the cached probe: the cards do not depend on the pack, so this neither
// waits for the pack's start-up nor makes a verdict.
bool nvidia_card_present();

// The verdict over a probe: the pack must be ready (`pack_ready`) and no GPU run may have failed in
// this run for "ok". `previous` gives the notice "gained" or "lost" when usability changed.
// (The default is a named empty record rather than a temporary one: g++ 12 warns, falsely, of an
// uninitialised string in a temporary std::optional<GpuLastRecord>.)
inline const std::optional<GpuLastRecord> no_gpu_last_record;
GpuState build_gpu_state(const GpuProbe& probe, bool pack_ready,
                         const std::optional<GpuLastRecord>& previous = no_gpu_last_record);

// The cached verdict, after the pack's start-up; the first call of a run probes, compares with the
// previous run's record and writes the new record. Blocking then.
//
// The probe and the verdict are cached once for the process, not per App: the cards and the driver
// are the machine's, nvidia-smi takes a noticeable time to answer, and the notice compares this run
// with the record the previous run left and is handed out once per run.
GpuState get_gpu_state(GpuPackState& pack);
// Forgets a recorded GPU failure, probes again and replaces both caches; the new verdict carries no
// notice. Blocking.
GpuState recompute_gpu_state(GpuPackState& pack);
// A GPU run failed: every verdict that would be "ok" is "load_failed" until `recompute_gpu_state`,
// and the cached verdict says so at once. Callers log the reason.
void set_gpu_failed_for_session();
// Whether a GPU run failed since the start or the last `recompute_gpu_state`: the one record of
// that failure, which every engine that would start on the card asks.
bool gpu_failed_for_session();
// The notice of the cached verdict with the verdict, handed out once per run.
std::optional<std::pair<std::string, GpuState>> take_gpu_notice(GpuPackState& pack);

std::optional<GpuLastRecord> read_gpu_state_last_record();
// Errors are ignored: the record only serves the next run's notice.
void write_gpu_state_last_record(const GpuState& state);

}  // namespace tovrinax
