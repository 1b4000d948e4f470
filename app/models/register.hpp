// The models room's start-up step: settling the models root before anything places model files.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::models {

void register_models(App& app);

}  // namespace tovrinax::models
