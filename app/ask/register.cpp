#include "ask/register.hpp"

#include "ask/commands.hpp"
#include "core/app.hpp"

namespace tovrinax::meeting_search {

void register_ask(App& app) {
  register_meeting_search_commands(app.commands());
  auto lists = std::make_shared<TermListMaker>();
  app.state().manage(lists);
  app.on_start(StartStage::before_database, spawn_search_indexer);
  app.on_exit([lists](App&) { lists->stop(); });
}

}  // namespace tovrinax::meeting_search
