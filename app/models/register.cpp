#include "models/register.hpp"

#include "core/app.hpp"
#include "models/models_path.hpp"

namespace tovrinax::models {

void register_models(App& app) {
  app.state().manage(std::make_shared<ModelsRoot>());
  app.on_start(StartStage::with_database, init_models_root);
}

}  // namespace tovrinax::models
