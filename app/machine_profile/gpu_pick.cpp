/*
 * Chooses the card an engine runs on from nvidia-smi's figures and the user's pinned card.
 * pick_gpu_index queries the loads afresh, reads the pin and passes both to choose_gpu, which
 * decides from its arguments alone. The pin lives in GpuPin under its mutex; load_gpu_pin_setting
 * fills it and remembers the folder, which save_gpu_pin needs to reach the disk.
 */
#include "machine_profile/gpu_pick.hpp"

#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/paths.hpp"
#include "records/gpu_query_rows.hpp"
#include "records/whole_file.hpp"

#include <iterator>
#include <mutex>

namespace tovrinax::machine_profile {
namespace {

constexpr std::string_view pick_log = "app_lib::gpu_pick";
constexpr std::uint32_t busy_util = 40;

}  // namespace

std::shared_ptr<GpuPin> gpu_pin(App& app) { return app.state().get_or_make<GpuPin>(); }

Json gpu_settings_json(std::optional<std::uint32_t> index) { return to_json_value(GpuSettings{index}); }

std::vector<GpuLoad> parse_gpu_loads(std::string_view output) {
  std::vector<GpuLoad> loads;
  for (const auto& row : parse_gpu_pick_rows(output)) loads.push_back({row.index, row.free_mb, row.total_mb, row.utilization});
  return loads;
}

std::vector<GpuLoad> query_gpu_loads() {
  // No output gives an empty list, for which choose_gpu picks no card.
  auto output = run_nvidia_smi({std::string(gpu_pick_query), std::string(gpu_query_format)});
  return output ? parse_gpu_loads(*output) : std::vector<GpuLoad>{};
}

std::optional<std::uint32_t> choose_gpu(const std::vector<GpuLoad>& loads, std::uint64_t needed_mb,
                                        std::optional<std::uint32_t> pinned) {
  if (loads.empty()) return std::nullopt;
  // A pinned card wins even when it is busy or short of memory; one that is not listed is ignored
  // and the automatic choice applies.
  if (pinned)
    for (const auto& load : loads)
      if (load.index == *pinned) return load.index;
  // Example: a need of 3000 MB admits cards with at least 3512 MB free. If none has that much, all
  // cards compete.
  std::vector<GpuLoad> candidates;
  for (const auto& load : loads)
    if (load.free_mb >= needed_mb + 512) candidates.push_back(load);
  if (candidates.empty()) candidates = loads;
  // Load comes before memory. Example: card 1 at 10 percent with 8000 MB free beats card 0 at 60
  // percent with 20000 MB; equal cards go to the lower index.
  auto better = [](const GpuLoad& a, const GpuLoad& b) {
    bool a_idle = a.util < busy_util, b_idle = b.util < busy_util;
    if (a_idle != b_idle) return a_idle;
    if (a.free_mb != b.free_mb) return a.free_mb > b.free_mb;
    return a.index < b.index;
  };
  return std::min_element(candidates.begin(), candidates.end(), better)->index;
}

std::optional<std::uint32_t> pick_gpu_index(const GpuPin* pin, std::string_view caller, std::uint64_t needed_mb) {
  auto loads = query_gpu_loads();
  auto pinned = pin ? pinned_gpu(*pin) : std::nullopt;
  auto chosen = choose_gpu(loads, needed_mb, pinned);
  if (chosen) {
    // Serves the log line only; the choice is already made.
    bool gpu0_busy = std::any_of(loads.begin(), loads.end(),
                                 [](const GpuLoad& load) { return load.index == 0 && load.util >= busy_util; });
    LOG_INFO(pick_log, "gpu_pick: {} on GPU {} (lock={}, gpus={}, gpu0_busy={})", caller, *chosen,
             pinned ? fmt::format("Some({})", *pinned) : std::string("None"), loads.size(), gpu0_busy);
  }
  return chosen;
}

void load_gpu_pin_setting(GpuPin& pin, const std::filesystem::path& folder) {
  std::optional<std::uint32_t> index;
  if (auto text = read_file(folder / "gpu_settings.json")) {
    try {
      auto json = parse_json(*text);
      if (json.is_object() && json.contains("asrGpu") && !json["asrGpu"].is_null())
        index = json["asrGpu"].get<std::uint32_t>();
    } catch (const std::exception&) {
      // Broken JSON or an index of the wrong type counts as no pin.
      index.reset();
    }
  }
  std::lock_guard lock(pin.mutex);
  pin.index = index;
  pin.folder = folder;
}

std::optional<std::uint32_t> pinned_gpu(const GpuPin& pin) {
  std::lock_guard lock(pin.mutex);
  return pin.index;
}

std::expected<void, std::string> save_gpu_pin(GpuPin& pin, std::optional<std::uint32_t> index) {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(pin.mutex);
    // Memory changes first, so a pin that cannot be written still applies to this run while the
    // error is returned.
    pin.index = index;
    folder = pin.folder;
  }
  // Before a folder was loaded the pin lives in memory only, and that counts as success.
  if (!folder) return {};
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(error.message());
  return write_file_kept(*folder / "gpu_settings.json", write_json_pretty(gpu_settings_json(index)));
}

}  // namespace tovrinax::machine_profile
