// The machine's NVIDIA graphics cards as `nvidia-smi` reports them, and the verdict whether the
// GPU may be used. The probe runs once per process; `recompute_gpu_state` probes again.
#pragma once

#include "records/json.hpp"

#include <cstdint>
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

Json to_json(const GpuCard& card);
Json to_json(const GpuState& state);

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
// The verdict over a probe. This build carries no speed-up pack, so a usable card gives
// "pack_missing" rather than "ok".
GpuState build_gpu_state(const GpuProbe& probe);

// The cached verdict, probed on first use. Blocking then.
GpuState get_gpu_state();
// Probes again and replaces the cached verdict.
GpuState recompute_gpu_state();

}  // namespace tovrinax
