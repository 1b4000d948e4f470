/*
 * Connects the pages' commands to the swap settings and the diarization state. Each handler
 * fetches the folder or state it needs from the App, and the settings handlers load and save
 * through run_blocking.
 */
#include "llm_swap/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "diarization/diarization_state.hpp"
#include "llm_swap/swap_settings.hpp"

namespace tovrinax::llm_swap {

void register_llm_swap_commands(CommandTable& table) {
  table.add("llm_swap_get_settings", RunMode::task, [](CommandContext& ctx) {
    auto folder = ctx.app().data_dir();
    // Without a data folder, loading still goes ahead and is told there is none.
    std::optional<std::filesystem::path> known = folder ? std::optional(*folder) : std::nullopt;
    return ctx.app().runtime().run_blocking([&] { return load_llm_swap_settings(known); });
  });
  table.add("llm_swap_set_settings", RunMode::task, [](CommandContext& ctx, Arg<"settings", LlmSwapSettings> settings) {
    // Saving needs the folder, so here its absence ends the command before anything is written.
    auto folder = or_fail(ctx.app().data_dir());
    or_fail(ctx.app().runtime().run_blocking([&] { return save_llm_swap_settings(folder, *settings); }));
  });
  table.add("llm_swap_diarization_busy", RunMode::task,
            [](CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
    auto state = ctx.state<DiarizationState>("diarization");
    bool busy = is_meeting_being_diarized(*state, *meeting_id);
    if (busy) LOG_INFO("app_lib::llm_swap", "Summary waits for speaker analysis of this meeting");
    return busy;
  });
}

}  // namespace tovrinax::llm_swap
