// Project suggestions for the sidebar: groups of recent unfiled meetings, the groups the user
// declined, and a project made from a group with its meetings filed in one transaction.
#include "classify/command_support.hpp"
#include "classify/grouping.hpp"

#include "core/app.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <chrono>

namespace tovrinax::classify {
namespace {

// 60 × 86,400 seconds.
constexpr std::chrono::seconds suggestion_window{5'184'000};  // 60 days

// Works in two steps: one connection reads the recent unfiled meetings and the declined keys, then
// the tags are fetched per meeting and everything goes to the grouping. A failure at either step
// fails the whole command; no partial list is answered.
std::vector<GroupCandidate> classify_project_suggestions(CommandContext& ctx) {
  const auto language = interface_language(ctx.app());
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<std::vector<GroupCandidate>, std::string> {
    // The query compares this stamp with created_at as it stands, so both need a form that sorts
    // in time order.
    auto cutoff = database::format_time_stamp(database::utc_now() - suggestion_window);
    // The connection lives only inside this lambda and is released before list_meeting_tags, which
    // is handed the pool itself, is called in the loop below.
    auto read = TRY(store_call(language, [&] {
      auto connection = pool->acquire();
      std::vector<SuggestionCandidate> candidates;
      auto rows = connection->query(
          "SELECT m.id, m.title FROM meetings m WHERE m.deleted_at IS NULL AND m.created_at >= ?\n"
          "         AND NOT EXISTS (SELECT 1 FROM project_meetings pm WHERE pm.meeting_id = m.id) ORDER BY m.created_at",
          cutoff);
      while (rows.step()) candidates.push_back({rows.get<std::string>(0), rows.get<std::string>(1), {}});
      std::set<std::string> dismissed;
      auto keys = connection->query("SELECT meeting_ids FROM project_suggestions_dismissed");
      while (keys.step()) dismissed.insert(keys.get<std::string>(0));
      return std::pair(std::move(candidates), std::move(dismissed));
    }));
    // Bound by reference, so the tags added in the loop land in the list that is grouped.
    auto& [candidates, dismissed] = read;
    for (auto& candidate : candidates) {
      auto tags = TRY(list_meeting_tags(language, *pool, candidate.id));
      for (auto& [name, source] : tags) candidate.tags.push_back(std::move(name));
    }
    return group_meetings_for_classification(candidates, dismissed, 3);
  }));
}

// The ids are reduced to one key, the same column that classify_project_suggestions reads back as
// its declined set. OR IGNORE makes declining the same group again harmless where the table
// already holds that key.
void classify_dismiss_project_suggestion(CommandContext& ctx, Arg<"meetingIds", std::vector<std::string>> meeting_ids) {
  auto key = dismissal_key(*meeting_ids);
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      connection->execute(
          "INSERT OR IGNORE INTO project_suggestions_dismissed (meeting_ids, created_at) VALUES (?, ?)", key,
          database::now_time_stamp());
    });
  }));
}

// The project and every filing in one transaction: a meeting that cannot be filed leaves no
// project behind.
// The new project's id.
std::string classify_create_project_from_suggestion(CommandContext& ctx, Arg<"name", std::string> name,
                                                    Arg<"meetingIds", std::vector<std::string>> meeting_ids) {
  auto pool = require_pool(ctx);
  // A refused name ends the command here, before a transaction is opened.
  auto clean = or_fail(projects::normalize_project_name(interface_language(ctx.app()), *name));
  auto project_id = or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<std::string, std::string> {
    // Written out instead of using store_call, which would wrap a refusal in the text for a
    // database failure. FilingRefused is caught first so that its message reaches the user
    // unchanged.
    try {
      auto connection = pool->acquire();
      // Takes SQLite's write lock before the meetings are checked, so no other connection can
      // delete one between the check and the filing.
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      // The suggestion was made a while ago: a meeting deleted or put in the trash since is left
      // out, and the project is made for the others.
      std::vector<std::string> present;
      // With m1, m2 and m3 given and m2 in the trash, the project is made for m1 and m3.
      for (const auto& meeting_id : *meeting_ids)
        if (connection->query("SELECT 1 FROM meetings WHERE id = ? AND deleted_at IS NULL", meeting_id).step())
          present.push_back(meeting_id);
      // Refuses only when meetings were named and none is left. An empty list passes, and gives a
      // project without meetings.
      if (present.empty() && !meeting_ids->empty())
        throw projects::FilingRefused(lookup_message(interface_language(ctx.app()), "meeting.notFound"));
      auto id = projects::insert_project_on(*connection, clean);
      for (const auto& meeting_id : present) projects::file_meeting_on(interface_language(ctx.app()), *connection, meeting_id, id);
      transaction.commit();
      return id;
    } catch (const projects::FilingRefused& refused) {
      return std::unexpected(std::string(refused.what()));
    } catch (const std::exception& error) {
      return std::unexpected(projects::database_error_text(interface_language(ctx.app()), error.what()));
    }
  }));
  // Reached only after the commit, since or_fail leaves the function on an error; the update
  // therefore starts from a project that is already stored.
  spawn_project_summary_update(ctx.app(), project_id);
  return project_id;
}

}  // namespace

void register_suggestion_commands(CommandTable& table) {
  table.add("classify_project_suggestions", RunMode::task, classify_project_suggestions);
  table.add("classify_dismiss_project_suggestion", RunMode::task, classify_dismiss_project_suggestion);
  table.add("classify_create_project_from_suggestion", RunMode::task, classify_create_project_from_suggestion);
}

}  // namespace tovrinax::classify
