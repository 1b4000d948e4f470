/*
 * Answers the pages' questions about cards, engines, processor load and meeting work. A handler
 * fetches its shared state from the App and passes the slow part (running a tool, reading files,
 * querying the database) to run_blocking, then returns the result as the command's answer. The
 * pinned card and the engine table are read directly, as they only need values held in memory. The
 * GPU pack, the pin and the processor readings belong to the App, so separate calls work on the
 * same state.
 */
#include "machine_profile/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/cpu_usage.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "machine_profile/work_status.hpp"

#include <map>
#include <string>
#include <vector>

namespace tovrinax::machine_profile {
namespace {

// The App's speed-up pack, which every verdict waits for.
std::shared_ptr<GpuPackState> gpu_pack(CommandContext& ctx) { return ctx.app().state().get_or_make<GpuPackState>(); }

// The capture holds a shared pointer, which keeps the pack alive while the blocking work uses it.
GpuState gpu_state_get(CommandContext& ctx) {
  return ctx.app().runtime().run_blocking([pack = gpu_pack(ctx)] { return get_gpu_state(*pack); });
}

GpuState gpu_state_refresh(CommandContext& ctx) {
  auto state = ctx.app().runtime().run_blocking([pack = gpu_pack(ctx)] { return recompute_gpu_state(*pack); });
  // Emitted after the recomputation has finished, so the pages receive the same verdict as the
  // caller.
  ctx.app().events().emit<"gpu-state-changed">(state);
  return state;
}

// ["gained" or "lost", the verdict] once after the verdict changed between runs; null otherwise.
std::optional<std::pair<std::string, GpuState>> gpu_state_take_notice(CommandContext& ctx) {
  return ctx.app().runtime().run_blocking([pack = gpu_pack(ctx)] { return take_gpu_notice(*pack); });
}

std::vector<GpuLoad> gpu_list(CommandContext& ctx) {
  return ctx.app().runtime().run_blocking([] { return query_gpu_loads(); });
}

GpuSettings gpu_get_settings(CommandContext& ctx) { return {pinned_gpu(*gpu_pin(ctx.app()))}; }

void gpu_set_settings(CommandContext& ctx, Arg<"settings", Json> settings_arg) {
  auto& settings = settings_arg.value;
  // Stays empty when "asrGpu" is absent or null, or when the argument is no object, and saving an
  // empty index clears the pin. Example: {"asrGpu": 1} pins card 1.
  std::optional<std::uint32_t> index;
  if (settings.is_object() && settings.contains("asrGpu") && !settings["asrGpu"].is_null())
    index = settings["asrGpu"].get<std::uint32_t>();
  // Capturing the index by reference works because run_blocking returns only once the save is
  // done.
  or_fail(ctx.app().runtime().run_blocking([&, pin = gpu_pin(ctx.app())] { return save_gpu_pin(*pin, index); }));
}

EngineTable engine_status_get(CommandContext& ctx) { return read_engine_status(ctx.app()); }

double cpu_usage_get(CommandContext& ctx) {
  return ctx.app().runtime().run_blocking(
      [readings = ctx.app().state().get_or_make<CpuReadings>()] { return readings->read_cpu_usage(); });
}

// The meetings in the database's order, which a sorted map would not keep.
WrittenAnswer<std::map<std::string, std::string>> meeting_work_status(CommandContext& ctx) {
  auto pool = database::command_pool(ctx);
  auto states =
      or_fail(ctx.app().runtime().run_blocking([&] { return meeting_work_states(interface_language(ctx.app()), *pool); }));
  // The answer is written through this closure, which owns the states so that they outlive the
  // handler's own locals.
  return {[states = std::move(states)](const AnswerPieces& write) { write(states); }};
}

}  // namespace

void register_machine_profile_commands(CommandTable& table) {
  table.add("gpu_state_get", RunMode::task, gpu_state_get);
  table.add("gpu_state_refresh", RunMode::task, gpu_state_refresh);
  table.add("gpu_state_take_notice", RunMode::task, gpu_state_take_notice);
  table.add("gpu_list", RunMode::task, gpu_list);
  table.add("gpu_get_settings", RunMode::task, gpu_get_settings);
  table.add("gpu_set_settings", RunMode::task, gpu_set_settings);
  table.add("engine_status_get", RunMode::task, engine_status_get);
  table.add("cpu_usage_get", RunMode::task, cpu_usage_get);
  table.add("meeting_work_status", RunMode::task, meeting_work_status);
}

}  // namespace tovrinax::machine_profile
