/*
 * Adds the shell's command groups to the app's table and queues one start-up step.
 */
#include "shell/register.hpp"

#include "core/app.hpp"
#include "shell/autostart.hpp"
#include "shell/mcp_info.hpp"
#include "shell/onboarding.hpp"
#include "shell/page_file_chooser.hpp"
#include "shell/recbar.hpp"

namespace tovrinax {

void register_shell(App& app) {
  auto& table = app.commands();
  register_autostart_commands(table);
  register_mcp_info_commands(table);
  register_onboarding_commands(table);
  register_recbar_commands(table);
  register_file_prompt_commands(table);
  // The capture is evaluated here, at registration, so the folder is examined before the step
  // itself runs.
  app.on_start(StartStage::before_database, [new_installation = data_folder_is_new(app)](App& app) {
    apply_autostart_default(app, new_installation);
  });
}

}  // namespace tovrinax
