/*
 * Adds the summary translation commands to the app's command table.
 */
#include "bilingual/register.hpp"

#include "bilingual/bilingual.hpp"
#include "core/app.hpp"

namespace tovrinax::bilingual {

void register_bilingual(App& app) {
  register_bilingual_commands(app.commands());
}

}  // namespace tovrinax::bilingual
