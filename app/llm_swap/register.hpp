// The model swap's commands and its start-up step, which installs the swap.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::llm_swap {

void register_llm_swap(App& app);

}  // namespace tovrinax::llm_swap
