/*
 * Samples the running recording on a timer and turns its transcription backlog and the cards' free
 * memory into a load level. `start_load_guard` arms a timer that re-arms itself after each sample;
 * `sample_load_guard` gathers the readings, `next_load_level` decides, and a changed level is
 * stored and then emitted. The level is an atomic shared through the App's state, while the calm
 * count belongs to the timer chain and is handed down by reference.
 */
#include "machine_profile/load_guard.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "machine_profile/peak_vram.hpp"
#include "records/text_basics.hpp"

#include <cstdlib>

namespace tovrinax::machine_profile {
namespace {

constexpr std::string_view guard_log = "app_lib::load_guard";
constexpr auto cycle = std::chrono::seconds(10);
constexpr std::uint8_t top_level = 3;

std::uint8_t raised(std::uint8_t level) { return std::min<std::uint8_t>(level + 1, top_level); }

// The timer holds the App weakly, so waiting does not keep it alive, and the chain ends once the
// App is gone.
void schedule_next(std::weak_ptr<App> handle, std::shared_ptr<std::uint32_t> calm) {
  auto app = handle.lock();
  if (!app) return;
  app->runtime().spawn_after(std::chrono::duration_cast<std::chrono::milliseconds>(cycle), [handle, calm] {
    auto app = handle.lock();
    if (!app) return;
    // A sample that throws is logged here, so the next cycle is still scheduled.
    try {
      sample_load_guard(*app, *calm);
    } catch (const std::exception& error) {
      LOG_WARN(guard_log, "Load guard sample failed: {}", error.what());
    }
    // Scheduled after the sample has finished, so two samples of this chain never overlap.
    schedule_next(handle, calm);
  });
}

std::shared_ptr<LoadGuard> shared_guard(App& app) { return app.state().get_or_make<LoadGuard>(); }

// The running recording, or none.
std::shared_ptr<RecordingLoad> active_recording(App& app) {
  auto recording = app.state().try_get<RecordingLoad>();
  return recording && recording->recording_active() ? recording : nullptr;
}

}  // namespace

LoadGuard& load_guard(App& app) { return *shared_guard(app); }

LoadGuardReading load_guard_reading(App& app) {
  return {active_recording(app) != nullptr, load_guard(app).load_level.load()};
}

std::uint8_t next_load_level(std::uint8_t level, std::uint32_t& calm, const LoadSample& sample) {
  // Returns before `calm` is touched, so a forced level neither adds to the count nor clears it.
  if (sample.forced) return *sample.forced;
  const std::uint64_t backlog = sample.backlog;
  const auto& min_free_mb = sample.min_free_mb;
  bool is_calm = false;
  std::uint8_t next = level;
  if (backlog > 3) {
    next = raised(level);
  } else if (min_free_mb) {
    // Both branches raise below 1024 MB; the difference is that a backlog of 2 or 3 can never
    // count as calm. From 1024 to 1535 MB the level just holds.
    if (backlog >= 2) {
      if (*min_free_mb <= 1023) next = raised(level);
    } else if (*min_free_mb < 1024) {
      next = raised(level);
    } else if (*min_free_mb >= 1536 && level > 0) {
      is_calm = true;
    }
  } else if (backlog < 2 && level > 0) {
    is_calm = true;
  }
  if (!is_calm) {
    calm = 0;
    return next;
  }
  // With `calm` at 2 the increment gives 3 and the level drops by one. Calm requires a level above
  // 0, so the subtraction cannot wrap.
  if (++calm < 3) return level;
  calm = 0;
  return level - 1;
}

std::optional<std::uint8_t> load_level_override(bool release_candidate) {
  if (!release_candidate) return std::nullopt;
  const char* value = std::getenv("TOVRINAX_LOAD_LEVEL");
  if (!value) return std::nullopt;
  auto level = parse_unsigned<std::uint8_t>(trim_whitespace(value));
  if (!level) return std::nullopt;
  return std::min<std::uint8_t>(*level, top_level);
}

void sample_load_guard(App& app, std::uint32_t& calm) {
  auto recording = active_recording(app);
  if (!recording) {
    calm = 0;
    return;
  }
  std::vector<GpuLoad> cards;
  try {
    cards = app.runtime().run_blocking([] { return query_gpu_loads(); });
  } catch (const std::exception& error) {
    LOG_WARN(guard_log, "Load guard: the graphics card query failed, the sample counts no card: {}", error.what());
    cards.clear();
  }
  std::optional<std::uint64_t> min_free;
  std::uint64_t max_used = 0;
  for (const auto& card : cards) {
    min_free = std::min(min_free.value_or(card.free_mb), card.free_mb);
    // The comparison keeps the unsigned subtraction from wrapping when more memory is reported
    // free than in total.
    max_used = std::max(max_used, card.total_mb > card.free_mb ? card.total_mb - card.free_mb : 0);
  }
  if (!cards.empty()) note_peak_vram(app, max_used);
  auto& guard = load_guard(app);
  std::uint8_t level = guard.load_level;
  std::uint64_t backlog = recording->transcription_backlog();
  auto next = next_load_level(level, calm, {backlog, min_free, load_level_override(is_release_candidate(app.config()))});
  if (next == level) return;
  // Stored before the event goes out, so a listener that reads the level sees the new one.
  guard.load_level = next;
  LOG_INFO(guard_log, "Load guard: level {} -> {} (backlog {}, free VRAM {} MB)", level, next, backlog,
           min_free ? fmt::format("Some({})", *min_free) : std::string("None"));
  app.events().emit<"load-guard">(LoadGuardLevel{next});
}

void start_load_guard(App& app) {
  // The recording's session starts each recording with no backlog.
  auto guard = shared_guard(app);
  // The listeners capture the guard and not the App, so the App's event list does not own the App.
  app.events().listen("recording-started", [guard](const Json&) { guard->load_level = 0; });
  app.events().listen("recording-stopped", [guard](const Json&) { guard->load_level = 0; });
  schedule_next(app.weak_from_this(), std::make_shared<std::uint32_t>(0));
}

}  // namespace tovrinax::machine_profile
