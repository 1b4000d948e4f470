#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::bilingual {

// Summary translation: its commands, and the automatic run after every stored summary.
void register_bilingual(App& app);

}  // namespace tovrinax::bilingual
