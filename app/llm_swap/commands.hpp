// The model-swap commands of the pages: the swap settings, and whether speaker analysis of a
// meeting still runs (an automatic summary waits for it).
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::llm_swap {

// "llm_swap_get_settings", "llm_swap_set_settings", "llm_swap_diarization_busy"
void register_llm_swap_commands(CommandTable& table);

}  // namespace tovrinax::llm_swap
