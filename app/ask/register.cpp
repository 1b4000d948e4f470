#include "ask/register.hpp"

#include "ask/commands.hpp"
#include "core/app.hpp"

namespace tovrinax::meeting_search {

void register_ask(App& app) {
  register_meeting_search_commands(app.commands());
  app.on_start(StartStage::before_database, spawn_search_indexer);
}

}  // namespace tovrinax::meeting_search
