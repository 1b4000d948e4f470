#include "summary/summary_engine/sidecar_gpu.hpp"

#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace tovrinax {
namespace {

std::mutex engine_mutex;
std::optional<EngineState> engine_state;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

const char* name_of(EngineState::Device device) {
  switch (device) {
    case EngineState::Device::Gpu: return "Gpu";
    case EngineState::Device::Cpu: return "Cpu";
    case EngineState::Device::NotLoaded: return "NotLoaded";
  }
  return "NotLoaded";
}

const char* name_of(EngineState::Reason reason) {
  switch (reason) {
    case EngineState::Reason::NoNvidia: return "NoNvidia";
    case EngineState::Reason::PackMissing: return "PackMissing";
    case EngineState::Reason::CpuOnlyEngine: return "CpuOnlyEngine";
    case EngineState::Reason::GpuFailed: return "GpuFailed";
  }
  return "NoNvidia";
}

template <class T, class F>
std::string optional_text(const std::optional<T>& value, F show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

}  // namespace

std::string to_string(const EngineState& s) {
  return fmt::format("EngineState {{ device: {}, gpu_name: {}, reason: {}, detail: {} }}", name_of(s.device),
                     optional_text(s.gpu_name, [](const std::string& t) { return "\"" + t + "\""; }),
                     optional_text(s.reason, [](EngineState::Reason r) { return std::string(name_of(r)); }),
                     optional_text(s.detail, [](const std::string& t) { return "\"" + t + "\""; }));
}

void record_llm_engine_state(EngineState state) {
  static constexpr std::array<const char*, 3> devices{"gpu", "cpu", "not_loaded"};
  static constexpr std::array<const char*, 4> reasons{"no_nvidia", "pack_missing", "cpu_only_engine", "gpu_failed"};
  machine_profile::record_llm_engine_state(
      {devices[static_cast<std::size_t>(state.device)], state.gpu_name,
       state.reason ? std::optional<std::string>(reasons[static_cast<std::size_t>(*state.reason)]) : std::nullopt,
       state.detail});
  std::lock_guard lock(engine_mutex);
  engine_state = std::move(state);
}

std::optional<EngineState> llm_engine_state() {
  std::lock_guard lock(engine_mutex);
  return engine_state;
}

std::optional<std::string> query_nvidia_gpu(std::uint32_t index) {
  auto output = run_nvidia_smi({"--query-gpu=index,name", "--format=csv,noheader"});
  if (!output) return std::nullopt;
  std::string_view rest = *output;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    if (parse_unsigned<std::uint32_t>(trim_blanks(line.substr(0, comma))) == index) return std::string(trim_blanks(line.substr(comma + 1)));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> pick_gpu_index(std::string_view program, std::uint64_t needed_mib) {
  return machine_profile::pick_gpu_index(program, needed_mib);
}

}  // namespace tovrinax
