// The load guard: while a recording runs it samples the backlog of live transcription and the free
// memory of the NVIDIA cards every 10 seconds and turns them into a load level from 0 (everything
// runs) to 3 (only transcription goes on). The live assistant and live translation read the level
// with `load_guard_reading` and hold back their model work; the pages hear "load-guard".
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovrinax {
class App;
}

namespace tovrinax::machine_profile {

// What the guard reads of the running recording. The recording's session implements it and is
// found in the App's state under this type too; without one no recording runs.
class RecordingLoad {
 public:
  virtual ~RecordingLoad() = default;
  // recording_active: a recording runs.
  virtual bool recording_active() const = 0;
  // transcription_backlog: speech chunks handed to live transcription and not yet transcribed.
  virtual std::uint64_t transcription_backlog() const = 0;
};

// The guard's own state in the App, made on first use.
struct LoadGuard {
  static constexpr std::string_view state_name = "LoadGuard";
  // load_level: 0 normal … 3 only transcription; back to 0 when a recording starts or stops.
  std::atomic<std::uint8_t> load_level{0};
};
LoadGuard& load_guard(App& app);

struct LoadGuardReading {
  bool watching = false;  // a recording runs
  std::uint8_t level = 0;  // 0 normal … 3 only transcription
};
LoadGuardReading load_guard_reading(App& app);

// What one cycle reads.
struct LoadSample {
  std::uint64_t backlog = 0;                 // speech chunks waiting for live transcription
  std::optional<std::uint64_t> min_free_mb;  // the least free memory of the cards; none without a card
  std::optional<std::uint8_t> forced;        // the release-candidate override
};

// One cycle's decision. `calm` counts calm samples in a row and is updated in place.
std::uint8_t next_load_level(std::uint8_t level, std::uint32_t& calm, const LoadSample& sample);

// TOVRINAX_LOAD_LEVEL in release-candidate builds: a number 0 to 255 (values above 3 count as 3).
std::optional<std::uint8_t> load_level_override(bool release_candidate);

// One sample of a running guard (does nothing outside a recording): reads the cards, decides,
// stores the level and emits "load-guard" {"level": n} on a change. Blocking (runs nvidia-smi).
void sample_load_guard(App& app, std::uint32_t& calm);

// Listens for the start and end of recordings and samples every 10 seconds for the program's life.
void start_load_guard(App& app);

// The level the pages hear: "load-guard".
struct LoadGuardLevel {
  std::uint8_t level = 0;
};
constexpr auto record_layout(std::type_identity<LoadGuardLevel>) {
  return record<LoadGuardLevel>("LoadGuardLevel", field<&LoadGuardLevel::level>("level"));
}

}  // namespace tovrinax::machine_profile

namespace tovrinax {
template <> struct EventPayload<"load-guard"> : Carries<machine_profile::LoadGuardLevel> {};
}  // namespace tovrinax
