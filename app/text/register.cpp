/*
 * Registers the commands and the failure wording at once, but leaves reading both saved languages
 * to a callback for the before_database stage.
 */
#include "text/register.hpp"

#include "core/app.hpp"
#include "text/commands.hpp"
#include "text/failure.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

namespace tovrinax {

void register_text(App& app) {
  register_text_commands(app.commands());
  register_failure_wording(app);
  app.on_start(StartStage::before_database, [](App& app) {
    load_ui_language(app);
    load_output_language(app);
  });
}

}  // namespace tovrinax
