/*
 * Runs the level animation as a chain of timer callbacks: a start makes one LevelTask, and each
 * tick emits an event and then schedules the next tick on the runtime. Starting and stopping only
 * change the LevelMonitorState kept in the App's state. A task compares that state with its own
 * number after emitting and ends its chain when they no longer agree, so a timer already scheduled
 * is not cancelled but runs out.
 */
#include "audio/capture/simple_level_monitor.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tovrinax::audio {
namespace {
constexpr std::string_view simple_level_monitor_log = "app_lib::audio::simple_level_monitor";
constexpr auto tick_interval = std::chrono::milliseconds(100);

struct LevelTask {
  std::weak_ptr<App> app;
  std::shared_ptr<LevelMonitorState> monitor;
  std::vector<std::string> names;
  std::uint64_t generation = 0;
  float phase = 0.0f;
};

bool still_wanted(const LevelTask& task) {
  return task.monitor->active.load() && task.monitor->generation.load() == task.generation;
}

void end_task() { LOG_INFO(simple_level_monitor_log, "Audio level monitoring task ended"); }

void tick(std::shared_ptr<LevelTask> task) {
  auto app = task->app.lock();
  if (!app) return end_task();
  // The first tick has phase 0.1 and gives sin(0.1) × 0.8 ≈ 0.080. The magnitude keeps the level
  // between 0 and 0.8, so the peak stays at or below 0.96.
  task->phase += 0.1f;
  float level = std::fabs(std::sin(task->phase)) * 0.8f;
  AudioLevels levels;
  build_input_level_entries(task->names, level, levels.levels);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  levels.timestamp = static_cast<std::uint64_t>(millis);
  app->events().emit<"audio-levels">(levels);
  if (!still_wanted(*task)) return end_task();
  app->runtime().spawn_after(tick_interval, [task] { tick(task); });
}
}  // namespace

void build_input_level_entries(const std::vector<std::string>& names, float level,
                               std::vector<AudioLevelEntry>& entries) {
  // Appends without clearing; tick passes a fresh list each time.
  for (const auto& name : names) entries.push_back({name, "input", level, level * 1.2f, level > 0.1f});
}

std::shared_ptr<LevelMonitorState> level_monitor(App& app) { return app.state().get_or_make<LevelMonitorState>(); }

bool level_monitoring_active(App& app) { return level_monitor(app)->active.load(); }

void start_audio_level_monitoring(App& app, std::vector<std::string> device_names) {
  LOG_INFO("app_lib", "Starting audio level monitoring for devices: {}", device_names);
  LOG_INFO(simple_level_monitor_log, "Starting simplified audio level monitoring for devices: {}", device_names);
  auto monitor = level_monitor(app);
  monitor->active.store(false);
  // One interval lets the older task's pending tick run, see active false and end; if it runs
  // later than that, the new generation ends it.
  std::this_thread::sleep_for(tick_interval);
  auto task = std::make_shared<LevelTask>();
  // fetch_add returns the old count, so the first start gets 1. The number rises before active
  // turns true, so an older task that sees this start's true also sees a newer number.
  task->generation = monitor->generation.fetch_add(1) + 1;
  monitor->active.store(true);
  // A weak reference, so a waiting timer does not keep the App alive.
  task->app = app.weak_from_this();
  task->monitor = monitor;
  task->names = std::move(device_names);
  app.runtime().spawn_after(tick_interval, [task] { tick(task); });
}

void stop_audio_level_monitoring(App& app) {
  LOG_INFO("app_lib", "Stopping audio level monitoring");
  LOG_INFO(simple_level_monitor_log, "Stopping simplified audio level monitoring");
  level_monitor(app)->active.store(false);
}

}  // namespace tovrinax::audio
