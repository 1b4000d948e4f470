// The sharing sync pass: every 300 s and on its triggers (never offline), under the one lock,
// it takes online copies down, uploads newly shared meetings, brings their sharing in line,
// takes back the copies of meetings deleted here, then syncs the summaries of shared meetings.
#pragma once

#include "share_sync/foundation.hpp"

namespace tovrinax {
class App;
class CommandTable;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::share_sync {

// One whole pass; every failure is logged.
void run_share_sync_pass(App& app);
// Its first half: the meetings waiting for a sync, then the copies to take back (the caller holds
// the sync lock).
void run_sharing_phase(App& app, database::ConnectionPool& pool, const CloudApiContext& api);
// A pass in the background, started at once.
void spawn_share_sync_pass(App& app);
// A pass every 300 s for as long as the program runs.
void start_share_sync_loop(App& app);

// share_sync_status, share_sync_retry, meeting_share_link_refresh and summary_sync_meeting.
void register_share_sync_commands(CommandTable& table);

}  // namespace tovrinax::share_sync
