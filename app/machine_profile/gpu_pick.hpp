// Which NVIDIA card each GPU helper program runs on: the card the user pinned in
// "gpu_settings.json" when it is present, else the least busy card with room for the model.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::machine_profile {

// The card the user pinned and the configuration folder its file is written to, the App's: read
// from "gpu_settings.json" once at start, changed by `save_gpu_pin`.
struct GpuPin {
  mutable std::mutex mutex;
  std::optional<std::uint32_t> index;
  std::optional<std::filesystem::path> folder;
};
// The App's pin, registered on first use (nothing pinned, no folder).
std::shared_ptr<GpuPin> gpu_pin(App& app);

struct GpuLoad {
  std::uint32_t index = 0;
  std::uint64_t free_mb = 0;
  std::uint64_t total_mb = 0;
  std::uint32_t util = 0;  // percent
};
constexpr auto record_layout(std::type_identity<GpuLoad>) {
  return record<GpuLoad>("GpuLoad", field<&GpuLoad::index>("index"), field<&GpuLoad::free_mb>("freeMb"),
                         field<&GpuLoad::total_mb>("totalMb"), field<&GpuLoad::util>("util"));
}

// One row per line of the load query; unreadable lines are skipped, an unreadable utilisation is 0.
std::vector<GpuLoad> parse_gpu_loads(std::string_view output);
// Runs the load query through nvidia-smi; no output gives no cards. Blocking.
std::vector<GpuLoad> query_gpu_loads();

// The pinned card when it is listed; else among the cards with at least `needed_mb` + 512 free
// (all cards when none has), an idle one (below 40 %) first, then more free memory, then the lower
// index.
std::optional<std::uint32_t> choose_gpu(const std::vector<GpuLoad>& loads, std::uint64_t needed_mb,
                                        std::optional<std::uint32_t> pinned);
// The card for `caller` ("whisper", "brindle"), the one pinned in `pin` first (none: no pin),
// written into the log. Blocking.
std::optional<std::uint32_t> pick_gpu_index(const GpuPin* pin, std::string_view caller, std::uint64_t needed_mb);

// Reads the pinned card from "gpu_settings.json" of the configuration folder, which is remembered
// for later writes; an unreadable or missing file pins nothing.
void load_gpu_pin_setting(GpuPin& pin, const std::filesystem::path& config_folder);
std::optional<std::uint32_t> pinned_gpu(const GpuPin& pin);
// The settings record {"asrGpu": index or null}, as the file and the commands write it.
// The card the speech engine is pinned to, none when it picks one itself.
struct GpuSettings {
  std::optional<std::uint32_t> asr_gpu;
};
constexpr auto record_layout(std::type_identity<GpuSettings>) {
  return record<GpuSettings>("GpuSettings", field<&GpuSettings::asr_gpu>("asrGpu"));
}
Json gpu_settings_json(std::optional<std::uint32_t> index);
// Pins (or unpins) at once, then writes the file when the configuration folder is known; a write
// error is the system's text and the pin stays changed.
std::expected<void, std::string> save_gpu_pin(GpuPin& pin, std::optional<std::uint32_t> index);

}  // namespace tovrinax::machine_profile
