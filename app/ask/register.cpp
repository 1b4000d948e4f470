/*
 * Registers the search commands at once, but leaves the index follower to a start step and stops
 * both background workers at exit.
 */
#include "ask/register.hpp"

#include "ask/commands.hpp"
#include "core/app.hpp"

namespace tovrinax::meeting_search {

void register_ask(App& app) {
  register_meeting_search_commands(app.commands());
  auto lists = std::make_shared<TermListMaker>();
  app.state().manage(lists);
  // Not managed state like the lists: the captures of the two steps below keep it alive.
  auto follower = std::make_shared<IndexFollower>();
  app.on_start(StartStage::before_database, [follower](App& app) { follower->start(app); });
  app.on_exit([lists, follower](App&) {
    follower->stop();
    lists->stop();
  });
}

}  // namespace tovrinax::meeting_search
