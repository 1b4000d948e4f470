#include "share_sync/register.hpp"

#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "share_sync/collab_forward.hpp"
#include "share_sync/online_summary.hpp"
#include "share_sync/pass.hpp"

namespace tovrinax::share_sync {

void register_share_sync(App& app) {
  register_share_sync_commands(app.commands());
  register_online_summary_commands(app.commands());
  register_collab_commands(app.commands());
  auto starter = std::make_shared<ShareSyncStarter>();
  starter->start = spawn_share_sync_pass;
  app.state().manage(starter);
  app.on_start(StartStage::with_database, [](App& started) {
    start_share_sync_loop(started);
    // A switch back online may find work that waited.
    started.events().listen("net-mode-changed", [weak = started.weak_from_this()](const Json&) {
      if (auto live = weak.lock()) trigger_share_sync(*live);
    });
  });
  app.on_exit([starter](App&) { starter->ended = true; });
}

}  // namespace tovrinax::share_sync
