/*
 * Adds three groups of commands to the app's table and puts one shared SherpaManager into its
 * state, where the `kestrune_status` handler finds it.
 */
#include "sherpa_engine/register.hpp"

#include "core/app.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "sherpa_engine/asr_tier.hpp"
#include "sherpa_engine/sherpa_engine.hpp"

namespace tovrinax::sherpa {

void register_sherpa_engine(App& app) {
  auto& table = app.commands();
  register_sherpa_commands(table);
  register_asr_commands(table);
  register_asr_tier_commands(table);
  app.state().manage(SherpaManager::create(app));
}

}  // namespace tovrinax::sherpa
