/*
 * Serves two commands on a meeting's note enrichment: one reads the status, the other reads it and
 * then starts a new pass in the background. The retry returns without waiting for that pass, so
 * its caller doesn't learn the outcome; a failure goes to the log.
 */
#include "notes_enrichment/commands.hpp"

#include "classify/command_support.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "notes_enrichment/run.hpp"

#include <memory>

namespace tovrinax::notes_enrichment {
namespace {

EnrichStatus read_status(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  return or_fail(read_notes_enrichment_status(app, pool, meeting_id));
}

EnrichStatus notes_enrich_get(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = classify::require_pool(ctx);
  return read_status(ctx.app(), *pool, *meeting_id);
}

// The retried pass keeps the lines answered before unless the notes changed or nothing is stored.
void notes_enrich_retry(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = classify::require_pool(ctx);
  auto status = read_status(ctx.app(), *pool, meeting_id);
  bool force = status.stale || status.status == "none";
  // The job holds the app weakly and does nothing if the app is gone when it runs; a successful
  // lock keeps it alive for the pass. meeting_id is a reference here, but the capture copies the
  // string, so the job may outlive the command's argument.
  std::weak_ptr<App> handle = ctx.app().weak_from_this();
  ctx.app().runtime().spawn_blocking([handle, pool, meeting_id, force] {
    auto app = handle.lock();
    if (!app) return;
    if (auto done = run_guarded_notes_enrichment(*app, *pool, meeting_id, force); !done)
      LOG_WARN(enrich_log, "Notes enrichment retry failed for meeting {}: {}", meeting_id, done.error());
  });
}

}  // namespace

void register_notes_enrichment_commands(CommandTable& table) {
  table.add("notes_enrich_get", RunMode::task, notes_enrich_get);
  table.add("notes_enrich_retry", RunMode::task, notes_enrich_retry);
}

}  // namespace tovrinax::notes_enrichment
