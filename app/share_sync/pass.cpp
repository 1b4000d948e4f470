#include "share_sync/pass.hpp"

#include "cloud/share.hpp"
#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "records/record.hpp"
#include "share_sync/steps.hpp"
#include "share_sync/summary_sync.hpp"

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

constexpr auto loop_interval = std::chrono::seconds(300);
constexpr auto pass_time_limit = std::chrono::seconds(60);

struct SyncResources {
  std::shared_ptr<database::ConnectionPool> pool;
  std::filesystem::path data_folder;
};

std::optional<SyncResources> get_sync_resources(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) return std::nullopt;
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return SyncResources{pool, *folder};
}

void warn_kind(std::string_view line, CloudError kind) {
  LOG_WARN(sync_target, "{}: {}", line, cloud::cloud_error_key(kind));
}


// How the sharing phase ended: "skipped" when nothing was to be done or the service could not tell
// whether it takes sharing; an error kind when the database failed it part way.
enum class SharingPhase { done, skipped };
std::expected<SharingPhase, CloudError> sharing_steps(App& app, database::ConnectionPool& pool, const CloudApiContext& api) {
  if (!api.online()) return SharingPhase::skipped;
  std::vector<std::string> meetings;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> removals;
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT id, share_issue FROM meetings\n"
        "         WHERE (share_level = 1 AND server_meeting_id IS NOT NULL)\n"
        "            OR (share_level > 1 AND synced_at IS NULL\n"
        "                AND (server_meeting_id IS NOT NULL OR deleted_at IS NULL))");
    while (rows.step()) {
      auto issue = rows.get<std::optional<std::string>>(1);
      if (issue && is_final_share_issue(*issue)) continue;
      meetings.push_back(rows.get<std::string>(0));
    }
    auto queued = connection->query("SELECT server_meeting_id, server_owner FROM share_removals ORDER BY created_at");
    while (queued.step())
      removals.emplace_back(queued.get<std::optional<std::string>>(0), queued.get<std::optional<std::string>>(1));
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
  if (meetings.empty() && removals.empty()) return SharingPhase::skipped;
  auto clients = build_cloud_http_client(api.net_mode, pass_time_limit);
  if (!clients) return std::unexpected(CloudError::server);
  switch (probe_share_levels(api, *clients)) {
    case ShareLevelsProbe::unknown: return SharingPhase::skipped;
    case ShareLevelsProbe::not_supported: record_sharing_available(app, false); return SharingPhase::skipped;
    case ShareLevelsProbe::supported: break;
  }
  SyncContext context{pool, api, *clients, meeting_uploads(app), interface_language(app)};
  for (const auto& meeting_id : meetings) {
    if (auto synced = sync_shared_meeting(context, meeting_id); !synced)
      warn_kind("Sharing of a meeting could not be synced", synced.error());
    // The pages hear of the meeting's state after every visit, whatever the step did.
    std::expected<cloud::MeetingShareState, cloud::ShareError> state;
    try {
      auto connection = pool.acquire();
      state = cloud::read_meeting_share_state(*connection, meeting_uploads(app), meeting_id);
    } catch (const std::exception& error) {
      return std::unexpected(log_share_db_error(error));
    }
    if (state) emit_meeting_share_changed(app, meeting_id, *state);
  }
  for (const auto& [server_id, owner] : removals) {
    if (!owner || !server_id || !is_valid_server_id(*server_id)) continue;
    auto outcome = call_cloud_api(api, *clients,
                                  {.owner_email = *owner,
                                   .path = fmt::format("/api/v1/meetings/{}/share-level", *server_id)},
                                  body::JsonValue{Json{{"level", 1}, {"confirmed", true}}});
    if (!outcome.success() && !(outcome.answered() && outcome.status == 404)) continue;
    try {
      auto connection = pool.acquire();
      connection->execute("DELETE FROM share_removals WHERE server_meeting_id = ?", *server_id);
    } catch (const std::exception& error) {
      return std::unexpected(log_share_db_error(error));
    }
  }
  return SharingPhase::done;
}

void summary_phase(App& app, database::ConnectionPool& pool, const CloudApiContext& api) {
  auto clients = build_cloud_http_client(api.net_mode, pass_time_limit);
  if (!clients) {
    warn_kind("Summaries could not be synced", CloudError::server);
    return;
  }
  if (!api.online()) return;
  std::vector<std::string> meetings;
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT m.id FROM meetings m JOIN summary_processes p ON p.meeting_id = m.id\n"
        "         WHERE m.share_level > 1 AND m.deleted_at IS NULL AND m.server_meeting_id IS NOT NULL\n"
        "           AND LOWER(p.status) = 'completed'\n"
        "           AND CAST(p.updated_at AS TEXT) IS NOT m.summary_synced_local");
    while (rows.step()) meetings.push_back(rows.get<std::string>(0));
  } catch (const std::exception& error) {
    warn_kind("Summaries could not be synced", log_share_db_error(error));
    return;
  }
  for (const auto& meeting_id : meetings) {
    auto outcome = sync_meeting_summary(pool, api, *clients, meeting_id);
    if (!outcome) warn_kind("A summary could not be synced", outcome.error());
    else if (*outcome == SummarySyncOutcome::pulled)
      app.events().emit<"summary-synced">(MeetingRef{meeting_id});
  }
}

std::shared_ptr<database::ConnectionPool> command_pool(CommandContext& context) {
  auto resources = get_sync_resources(context.app());
  if (!resources) throw CommandError(std::string(cloud::cloud_error_key(CloudError::storage)));
  return resources->pool;
}

[[noreturn]] void fail(CloudError kind) { throw CommandError(std::string(cloud::cloud_error_key(kind))); }

// Whether the service shares meetings: unknown (null) until it has been asked.
struct SharingStatus {
  std::optional<bool> available;
};

constexpr auto record_layout(std::type_identity<SharingStatus>) {
  return record<SharingStatus>("SharingStatus", field<&SharingStatus::available>("available"));
}

SharingStatus sync_status(CommandContext& context, Arg<"check", bool> check) {
  if (*check && net::is_network_online(context.app())) {
    auto clients = build_cloud_http_client(net::net_mode(context.app()), pass_time_limit);
    if (!clients) fail(CloudError::server);
    auto resources = get_sync_resources(context.app());
    if (!resources) fail(CloudError::storage);
    auto api = make_cloud_api_context(context.app(), resources->data_folder);
    switch (probe_share_levels(api, *clients)) {
      case ShareLevelsProbe::supported: record_sharing_available(context.app(), true); break;
      case ShareLevelsProbe::not_supported: record_sharing_available(context.app(), false); break;
      case ShareLevelsProbe::unknown: break;
    }
  }
  return {sharing_available(context.app())};
}

cloud::MeetingShareState sync_retry(CommandContext& context, Arg<"meetingId", std::string> meeting_id_arg) {
  auto& meeting_id = meeting_id_arg.value;
  auto pool = command_pool(context);
  {
    ShareSyncGuard guard(context.app());
    try {
      auto connection = pool->acquire();
      connection->execute("UPDATE meetings SET share_issue = NULL WHERE id = ? AND share_issue IS NOT ?", meeting_id, "gone");
    } catch (const std::exception& error) {
      fail(log_share_db_error(error));
    }
  }
  auto state = cloud::load_meeting_share_state(*pool, meeting_uploads(context.app()), meeting_id);
  if (!state) fail(CloudError::storage);
  emit_meeting_share_changed(context.app(), meeting_id, *state);
  trigger_share_sync(context.app());
  return std::move(*state);
}

// The steps every locked command starts with: resources, the sync lock, clients and context.
template <class Work>
auto locked_sync_command(CommandContext& context, Work&& work) {
  auto resources = get_sync_resources(context.app());
  if (!resources) fail(CloudError::storage);
  ShareSyncGuard guard(context.app());
  auto clients = build_cloud_http_client(net::net_mode(context.app()), pass_time_limit);
  if (!clients) fail(CloudError::server);
  auto api = make_cloud_api_context(context.app(), resources->data_folder);
  return work(*resources->pool, api, *clients);
}

void refresh_link_locked(App& app, database::ConnectionPool& pool, const CloudApiContext& api,
                         const net::HttpClientPair& clients, const std::string& meeting_id) {
  auto row = load_share_sync_row(pool, meeting_id);
  if (!row) fail(row.error());
  if (!*row) return;
  const auto& share = **row;
  if (share.trashed || share.share_level != 5 || !share.synced_at || !share.server_meeting_id || !share.server_owner ||
      !is_valid_server_id(*share.server_meeting_id))
    return;
  auto outcome = call_cloud_api(api, clients,
                                {.owner_email = *share.server_owner,
                                 .path = fmt::format("/api/v1/meetings/{}/share-link", *share.server_meeting_id)},
                                body::Empty{});
  if (!outcome.success()) return;
  auto answer = read_link_answer(outcome.body);
  if (!answer) return;
  std::optional<NewLink> link;
  if (answer->link) {
    if (!answer->link->usable()) return;
    link = answer->link;
  } else if (answer->reason != "none") {
    return;
  }
  std::optional<std::string> url = link ? std::optional(link->url) : std::nullopt;
  std::optional<std::string> expires = link ? link->expires_at : std::nullopt;
  if (url == share.share_link && expires == share.share_link_expires) return;
  try {
    auto connection = pool.acquire();
    auto changed = connection->execute(
        "UPDATE meetings SET share_link = ?, share_link_expires = ?\n"
        "         WHERE id = ? AND share_level = ? AND synced_at IS ?",
        url, expires, meeting_id, 5, share.synced_at);
    if (changed == 0) return;
  } catch (const std::exception& error) {
    fail(log_share_db_error(error));
  }
  auto state = cloud::load_meeting_share_state(pool, meeting_uploads(app), meeting_id);
  if (!state) fail(CloudError::storage);
  emit_meeting_share_changed(app, meeting_id, *state);
  return;
}

// Answers null whether or not the link changed: a change reaches the pages as an event.
void refresh_link(CommandContext& context, Arg<"meetingId", std::string> meeting_id_arg) {
  auto& meeting_id = meeting_id_arg.value;
  if (!net::is_network_online(context.app())) return;
  locked_sync_command(context, [&](database::ConnectionPool& pool, const CloudApiContext& api,
                                          const net::HttpClientPair& clients) {
    refresh_link_locked(context.app(), pool, api, clients, meeting_id);
  });
}

// "pushed", "pulled" or "none".
std::string summary_sync(CommandContext& context, Arg<"meetingId", std::string> meeting_id) {
  if (!net::is_network_online(context.app())) return "none";
  return locked_sync_command(context, [&](database::ConnectionPool& pool, const CloudApiContext& api,
                                          const net::HttpClientPair& clients) {
    auto outcome = sync_meeting_summary(pool, api, clients, *meeting_id);
    if (!outcome) fail(outcome.error());
    return std::string(summary_sync_outcome_text(*outcome));
  });
}

}  // namespace

void run_sharing_phase(App& app, database::ConnectionPool& pool, const CloudApiContext& api) {
  auto sharing = sharing_steps(app, pool, api);
  if (!sharing) warn_kind("Sharing could not be synced", sharing.error());
  else if (*sharing == SharingPhase::done) record_sharing_available(app, true);
}

void run_share_sync_pass(App& app) {
  ShareSyncGuard guard(app);
  auto resources = get_sync_resources(app);
  if (!resources) return;
  auto api = make_cloud_api_context(app, resources->data_folder);
  run_sharing_phase(app, *resources->pool, api);
  summary_phase(app, *resources->pool, api);
}

void spawn_share_sync_pass(App& app) {
  app.runtime().spawn_blocking([weak = app.weak_from_this()] {
    if (auto live = weak.lock()) run_share_sync_pass(*live);
  });
}

void start_share_sync_loop(App& app) {
  app.runtime().spawn_after(std::chrono::duration_cast<std::chrono::milliseconds>(loop_interval),
                            [weak = app.weak_from_this()] {
                              auto live = weak.lock();
                              if (!live) return;
                              trigger_share_sync(*live);
                              start_share_sync_loop(*live);
                            });
}

void register_share_sync_commands(CommandTable& table) {
  table.add("share_sync_status", RunMode::task, sync_status);
  table.add("share_sync_retry", RunMode::task, sync_retry);
  table.add("meeting_share_link_refresh", RunMode::task, refresh_link);
  table.add("summary_sync_meeting", RunMode::task, summary_sync);
}

}  // namespace tovrinax::share_sync
