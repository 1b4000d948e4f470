#include "models/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "models/download_failures.hpp"
#include "models/models_path.hpp"

namespace tovrinax::models {

void register_models(App& app) {
  app.state().manage(std::make_shared<ModelsRoot>());
  app.on_start(StartStage::with_database, init_models_root);
  // Why each model file's last download failed, until its next attempt.
  app.commands().add("model_download_failures", RunMode::at_once,
                     [](CommandContext& ctx) { return kept_download_failures(ctx.app()); });
}

}  // namespace tovrinax::models
