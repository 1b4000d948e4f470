/*
 * Registers the commands at once, but leaves the pinned card and the load guard to the start stage
 * before the database.
 */
#include "machine_profile/register.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/commands.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "machine_profile/load_guard.hpp"

namespace tovrinax::machine_profile {

void register_machine_profile(App& app) {
  register_machine_profile_commands(app.commands());
  app.on_start(StartStage::before_database, [](App& app) {
    // Without a data folder the pin setting is not loaded, yet the guard still starts.
    if (auto folder = app.data_dir()) load_gpu_pin_setting(*gpu_pin(app), *folder);
    start_load_guard(app);
  });
}

}  // namespace tovrinax::machine_profile
