/*
 * Translates the helper's EngineState to and from the plain names kept in the engine status, and
 * looks up a card's name by its index. Writing and reading share two name tables indexed by
 * enumerator value, so a recorded state comes back as the same enumerators. The debug text of
 * to_string uses its own spellings and is not read back here.
 */
#include "summary/summary_engine/sidecar_gpu.hpp"

#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/engine_status.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

namespace tovrinax {
namespace {

// Returns a view into the caller's buffer, so that buffer must outlive the result; text made up of
// blanks gives an empty view. The casts matter because std::isspace is undefined for a negative
// char.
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
  // Reached only by a value outside the enumeration. Without a default label, compilers can still
  // warn when a new enumerator is left out of the switch.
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

// The engine table's names, in the order of the enumerations.
constexpr std::array<std::string_view, 3> device_names{"gpu", "cpu", "not_loaded"};
// Position is the enumerator's value, GpuFailed being 3 and so "gpu_failed". Reordering or adding
// enumerators in the header requires the same change here, or states are recorded under the wrong
// name.
constexpr std::array<std::string_view, 4> reason_names{"no_nvidia", "pack_missing", "cpu_only_engine", "gpu_failed"};

template <class T, class F>
std::string optional_text(const std::optional<T>& value, F show) {
  return value ? fmt::format("Some({})", show(*value)) : std::string("None");
}

}  // namespace

std::string to_string(const EngineState& s) {
  // Doubled braces are fmt's escape for literal ones. A default state prints as EngineState {
  // device: NotLoaded, gpu_name: None, reason: None, detail: None }.
  return fmt::format("EngineState {{ device: {}, gpu_name: {}, reason: {}, detail: {} }}", name_of(s.device),
                     optional_text(s.gpu_name, [](const std::string& t) { return "\"" + t + "\""; }),
                     optional_text(s.reason, [](EngineState::Reason r) { return std::string(name_of(r)); }),
                     optional_text(s.detail, [](const std::string& t) { return "\"" + t + "\""; }));
}

void record_llm_engine_state(machine_profile::LlmEngineStatus* status, EngineState state) {
  if (!status) return;
  status->record({std::string(device_names[static_cast<std::size_t>(state.device)]), std::move(state.gpu_name),
                  state.reason ? std::optional<std::string>(reason_names[static_cast<std::size_t>(*state.reason)])
                               : std::nullopt,
                  std::move(state.detail)});
}

// Names that the tables do not know are tolerated: the device then stays NotLoaded and the reason
// stays empty, while the card name and detail are still passed on.
std::optional<EngineState> llm_engine_state(const machine_profile::LlmEngineStatus& status) {
  auto recorded = status.read();
  if (!recorded) return std::nullopt;
  // A name that is not found gives the table's size, which is why both callers compare with size()
  // before casting to an enumerator.
  auto index = [](const auto& names, std::string_view name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  EngineState state{.gpu_name = recorded->gpu_name, .detail = recorded->detail};
  if (auto device = index(device_names, recorded->device); device < device_names.size())
    state.device = static_cast<EngineState::Device>(device);
  if (recorded->reason)
    if (auto reason = index(reason_names, *recorded->reason); reason < reason_names.size())
      state.reason = static_cast<EngineState::Reason>(reason);
  return state;
}

std::optional<std::string> query_nvidia_gpu(std::uint32_t index) {
  auto output = run_nvidia_smi({"--query-gpu=index,name", "--format=csv,noheader"});
  if (!output) return std::nullopt;
  std::string_view rest = *output;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    // On a last line without a newline, end is npos and substr takes all that remains; the next
    // statement then empties rest, which ends the loop.
    auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    // Splitting at the first comma keeps later commas in the name. For "1, Card A" the trimmed "1"
    // is compared as a number and "Card A" is returned; an index that does not parse matches no
    // card.
    if (parse_unsigned<std::uint32_t>(trim_blanks(line.substr(0, comma))) == index) return std::string(trim_blanks(line.substr(comma + 1)));
  }
  return std::nullopt;
}

}  // namespace tovrinax
