/*
 * Adds the commands right away but leaves installing the recording listeners to the with_database
 * start stage.
 */
#include "llm_swap/register.hpp"

#include "core/app.hpp"
#include "llm_swap/commands.hpp"
#include "llm_swap/model_swap.hpp"

namespace tovrinax::llm_swap {

void register_llm_swap(App& app) {
  register_llm_swap_commands(app.commands());
  app.on_start(StartStage::with_database, install_llm_swap);
}

}  // namespace tovrinax::llm_swap
