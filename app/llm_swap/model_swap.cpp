/*
 * Two listeners turn recording events into background tasks that decide which local model may
 * occupy the graphics memory. A start task cancels the pending keep-alive unload, may hold and
 * interrupt post-meeting requests, and then unloads models; on a stop, the listener itself lifts
 * the hold and its task moves the live model out of the built-in helper. Both sides meet in
 * ModelSwapState, whose stop counter tells a late start task that its recording is already over.
 * The keep-alive timer is a path of its own, on which arming a new timer cancels the former one.
 */
#include "llm_swap/model_swap.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "llm_swap/live_model.hpp"
#include "llm_swap/model_slot.hpp"
#include "llm_swap/swap_settings.hpp"
#include "model_host/builtin_models.hpp"
#include "model_host/gpus.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_runtime.hpp"
#include "summary/loaded_models.hpp"
#include "summary/swap_status.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"

#include <array>
#include <mutex>
#include <thread>

namespace tovrinax::llm_swap {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view model_swap_log = "app_lib::llm_swap";
constexpr int swap_freeing_rounds = 15;
constexpr std::uint64_t freed_enough_mib = 500;
// Compared exactly, case included; a provider that is not in this list counts as local, so its
// work can be held.
constexpr std::array<std::string_view, 5> online_providers = {"openai", "claude", "gemini", "groq", "openrouter"};

// A missing pool and a failed read both give nullopt: the start task then treats the summary
// provider as local, the stop task as having no built-in summary model.
std::optional<database::SettingsRow> settings_row(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) return std::nullopt;
  try {
    return database::get_settings_row(*pool);
  } catch (const std::exception& error) {
    LOG_WARN(model_swap_log, "Settings row unreadable for the model swap: {}", error.what());
    return std::nullopt;
  }
}

bool is_online_provider(std::string_view provider) {
  for (auto name : online_providers)
    if (provider == name) return true;
  return false;
}

std::optional<fs::path> model_path(const BuiltinModelFiles& files, const std::optional<fs::path>& folder,
                                   std::string_view model) {
  if (!folder) return std::nullopt;
  auto path = tovrinax::resolve_builtin_model_path(&files, *folder, model);
  if (!path) return std::nullopt;
  return *path;
}

// Sums the free memory of the reported cards; an empty report gives 0, which the freeing loop
// below takes as a reason to stop waiting.
std::uint64_t free_gpu_memory() {
  std::uint64_t sum = 0;
  for (const auto& gpu : model_host::query_gpu_usage()) sum += gpu.memory_free_mib;
  return sum;
}

// No recording stop came after the start was announced.
bool not_stopped(ModelSwapState& swap, std::uint64_t stops_seen) {
  std::lock_guard lock(swap.recording_flags_mutex);
  return swap.recording_stops == stops_seen;
}

// Stores the hold unless a recording stop came after the start was announced.
bool hold_unless_stopped(ModelSwapState& swap, bool hold, std::uint64_t stops_seen) {
  std::lock_guard lock(swap.recording_flags_mutex);
  if (swap.recording_stops != stops_seen) return false;
  swap.post_meeting_held.exchange(hold);
  return true;
}

}  // namespace

void on_recording_started_swap(const std::shared_ptr<App>& app, std::uint64_t stops_seen) {
  auto row = settings_row(*app);
  bool summary_online = row && is_online_provider(row->provider);
  auto& swap = model_swap_state(*app);
  bool still_recording = not_stopped(swap, stops_seen);

  std::optional<std::stop_source> pending;
  {
    std::lock_guard lock(swap.keepalive_mutex);
    pending = std::exchange(swap.keepalive_timer, std::nullopt);
  }
  // request_stop runs registered callbacks on the calling thread, so the timer is taken out under
  // the lock and stopped after it is released.
  if (pending) pending->request_stop();

  auto settings = load_llm_swap_settings(summary::swap_config_dir(*app));
  if (!settings.autoSwap) return;

  auto gpus = model_host::list_nvidia_gpus();
  // No NVIDIA card counts like one card here: with 0 or 1 listed the work is held, from 2 on it is
  // not.
  bool hold = still_recording && !summary_online && gpus.size() < 2;
  // The stop may have come since the first check, so counter and hold are handled under one lock.
  // Example: the start saw 3 stops, a stop makes it 4, the store is refused, and the false hold
  // also skips the interrupt and the helper's shutdown.
  if (!hold_unless_stopped(swap, hold, stops_seen)) hold = false;
  if (hold) {
    // The hold is already stored at this point, so an abandoned request finds the slot taken when
    // it waits to be sent again.
    ++swap.interrupt_count;
    publish_recording_interrupt(*app);
  }

  if (auto unloaded = summary::unload_lmstudio_model(net::net_mode(*app), *summary::loaded_local_models(*app), 0s); unloaded > 0)
    LOG_INFO(model_swap_log, "Recording started: unloaded {} model(s) Mirola had loaded", unloaded);
  if (!hold) return;

  std::string recording_model(trim_whitespace(settings.recordingModel));
  // Without a configured recording model there is nothing to compare the helper's model with, so
  // the helper keeps running.
  if (recording_model.empty()) return;
  auto loaded = sidecar_slot(*app)->running_model_path();
  if (!loaded) return;
  if (auto live = model_path(*builtin_model_files(*app), summary::swap_config_dir(*app), recording_model);
      live && model_host::same_model_path(*live, *loaded))
    return;
  if (auto detached = sidecar_slot(*app)->detach(); !detached)
    LOG_WARN(model_swap_log, "Failed to initiate graceful sidecar shutdown: {}", detached.error());
}

void on_recording_stopped_swap(const std::shared_ptr<App>& app) {
  std::optional<std::string> summary_model;
  if (auto row = settings_row(*app); row && ascii_lowercase(row->provider) == "builtin-ai") summary_model = row->model;
  auto folder = summary::swap_config_dir(*app);
  if (!folder) return;
  auto settings = load_llm_swap_settings(folder);
  auto files = builtin_model_files(*app);

  // With no model configured the default live model stands in, but only if its file is complete;
  // otherwise there is no live path to compare.
  std::optional<std::string> live_model(std::string(trim_whitespace(settings.recordingModel)));
  if (live_model->empty())
    live_model = is_builtin_model_file_complete(files.get(), folder, default_live_model)
                     ? std::optional(std::string(default_live_model))
                     : std::nullopt;
  auto live_path = live_model ? model_path(*files, folder, *live_model) : std::nullopt;
  auto summary_path = summary_model ? model_path(*files, folder, *summary_model) : std::nullopt;
  auto loaded = sidecar_slot(*app)->running_model_path();
  if (!needs_live_model_swap(loaded, live_path, summary_path)) return;

  auto& swap = model_swap_state(*app);
  // Post-meeting requests wait on this flag, so a failed detach below is only logged and still
  // goes on to the clearing at the end.
  swap.live_model_freeing.exchange(true);
  summary::emit_llm_swap_status(*app, "freeing", live_model);
  // Measured before the detach; taken later, it could already include the freed memory and the
  // threshold would not be reached.
  std::uint64_t baseline = free_gpu_memory();
  if (auto detached = sidecar_slot(*app)->detach(); !detached)
    LOG_WARN(model_swap_log, "Failed to initiate graceful sidecar shutdown: {}", detached.error());
  // Wait until the card has the helper's memory back (500 MiB more free), at most 15 rounds.
  for (int round = 0; round < swap_freeing_rounds; ++round) {
    std::uint64_t free = free_gpu_memory();
    // Example: from a baseline of 2000 MiB the wait ends at 2500 MiB. If that is not reached, the
    // rounds add up to about 15 s of sleep.
    if (free == 0 || free >= baseline + freed_enough_mib) break;
    std::this_thread::sleep_for(1s);
  }
  LOG_INFO(model_swap_log, "Recording stopped: live model unloaded before the summary model");
  swap.live_model_freeing.exchange(false);
  summary::emit_llm_swap_status(*app, "idle");
}

void run_keepalive_unload(App& app, std::chrono::milliseconds idle, std::stop_token token) {
  if (token.stop_requested()) return;
  auto unloaded = summary::unload_lmstudio_model(net::net_mode(app), *summary::loaded_local_models(app), idle);
  if (unloaded == 0) return;
  LOG_INFO(model_swap_log, "Keep-alive over: unloaded {} model(s) Mirola had loaded", unloaded);
  summary::emit_llm_swap_status(app, "idle");
}

std::stop_token arm_model_keepalive(App& app, std::chrono::milliseconds idle) {
  std::stop_source fresh;
  std::optional<std::stop_source> former;
  {
    auto& swap = model_swap_state(app);
    std::lock_guard lock(swap.keepalive_mutex);
    // Copies of a stop_source share one stop state, so stopping the stored copy also fires the
    // token returned to the caller.
    former = std::exchange(swap.keepalive_timer, fresh);
  }
  if (former) former->request_stop();
  auto token = fresh.get_token();
  // The wait holds no thread; the unload, which blocks on the network, runs on the blocking pool.
  app.runtime().spawn_after(idle, [handle = app.weak_from_this(), idle, token] {
    // Checked here and again in run_keepalive_unload, because the timer can be cancelled while the
    // unload is queued. The weak handle lets the App go during the wait; the strong one keeps it
    // alive for the unload.
    if (token.stop_requested()) return;
    if (auto live = handle.lock()) live->runtime().spawn_blocking([live, idle, token] { run_keepalive_unload(*live, idle, token); });
  });
  return token;
}

void rearm_model_keepalive_timer(App& app) {
  // The loader yields 1 to 120 minutes, so the timer is not armed with zero. The token can be
  // dropped because cancelling goes through the stored source.
  auto minutes = load_llm_swap_settings(summary::swap_config_dir(app)).keepAliveMin;
  (void)arm_model_keepalive(app, std::chrono::minutes(minutes));
}

void install_llm_swap(App& app) {
  std::weak_ptr<App> handle = app.weak_from_this();
  std::shared_ptr<ModelSwapState> swap = app.state().get_or_make<ModelSwapState>();
  app.events().listen("recording-started", [handle, swap](const Json&) {
    auto app = handle.lock();
    if (!app) return;
    std::uint64_t stops_seen = 0;
    {
      // Read in the listener, before the task is queued, so that a stop arriving while the task
      // waits for a thread still counts as later.
      std::lock_guard lock(swap->recording_flags_mutex);
      stops_seen = swap->recording_stops;
    }
    app->runtime().spawn_blocking([app, stops_seen] { on_recording_started_swap(app, stops_seen); });
  });
  app.events().listen("recording-stopped", [handle, swap](const Json&) {
    {
      // Counter and hold change together, and in the listener rather than in the task, so the hold
      // ends without waiting for the blocking pool.
      std::lock_guard lock(swap->recording_flags_mutex);
      ++swap->recording_stops;
      swap->post_meeting_held.exchange(false);
    }
    if (auto app = handle.lock()) app->runtime().spawn_blocking([app] { on_recording_stopped_swap(app); });
  });
}

}  // namespace tovrinax::llm_swap
