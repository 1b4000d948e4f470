// Batch classification: one batch at a time classifies meetings without a project in the
// background and gathers proposals; the page applies the chosen ones as one batch record that can
// be undone, and may refuse a project that a meeting was filed into automatically.
#include "classify/command_support.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace tovrinax::classify {
namespace {

constexpr std::string_view batch_log = "app_lib::classify";

// State shared by the worker and the commands. The lock guards the other members; it is held for
// short copies and changes, not while a meeting is classified.
struct BatchSlot {
  std::mutex lock;
  bool running = false;
  // Counts meetings gone through, failed ones included, so it reaches total unless the batch is
  // cancelled.
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::vector<ClassifyProposal> proposals;
  // Every meeting without a project the batch was asked about, with lines or without: the ones
  // it could not weigh (a recording that heard nothing) are still offered as short or silent.
  std::vector<std::string> unfiled;
  // Set only while a batch runs. The worker holds the same flag and reads it without the lock;
  // each batch gets a fresh one, so an old cancel does not carry over.
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// The App's one batch.
BatchSlot& slot(App& app) { return *app.state().get_or_make<BatchSlot>(); }

// Under the slot's lock.
BatchState state_locked(InterfaceLanguage language, const BatchSlot& batch) {
  // Makes a full copy that can be sent after the lock is released. Proposals are put into their
  // shown form here, in the language the caller passes at that moment.
  BatchState out{.running = batch.running, .done = batch.done, .total = batch.total, .unfiled = batch.unfiled};
  for (const auto& proposal : batch.proposals) out.proposals.push_back(shown_proposal(language, proposal));
  return out;
}

void run_classify_batch(App& app, std::vector<std::string> ids, ClassifyContext context,
                        std::shared_ptr<std::atomic<bool>> cancelled, std::shared_ptr<database::ConnectionPool> pool) {
  auto& batch = slot(app);
  for (const auto& id : ids) {
    // Looked at between meetings only: the one being classified is finished first, and proposals
    // gathered so far stay.
    if (cancelled->load()) break;
    // Outside the lock, because this may wait minutes for the model; holding it would block the
    // state and cancel commands.
    auto proposal = classify_meeting(context, *pool, id, true);
    BatchState state;
    {
      std::lock_guard hold(batch.lock);
      if (proposal) batch.proposals.push_back(std::move(*proposal));
      ++batch.done;
      state = state_locked(interface_language(app), batch);
    }
    if (!proposal) LOG_WARN(batch_log, "classify: a meeting could not be classified: {}", proposal.error());
    app.events().emit<"classify-progress">(state);
  }
  BatchState state;
  {
    std::lock_guard hold(batch.lock);
    // Cleared together under the lock, so no reader sees a finished batch with a live flag. The
    // event below is the one that reports running as false.
    batch.running = false;
    batch.cancelled.reset();
    state = state_locked(interface_language(app), batch);
  }
  app.events().emit<"classify-progress">(state);
}

// How many meetings the batch classifies.
std::size_t classify_batch_start(CommandContext& ctx, Arg<"meetingIds", std::optional<std::vector<std::string>>> given) {
  // No list and an empty list mean the same: each meeting without a project that is not deleted.
  const auto& listed = *given;
  auto pool = require_pool(ctx);
  // The meetings to weigh (those with lines, unless the page named them) and every unfiled one asked about.
  struct Asked {
    std::vector<std::string> weighed;
    std::vector<std::string> unfiled;
  };
  auto asked = or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<Asked, std::string> {
    std::vector<std::pair<std::string, bool>> chosen;  // id, to weigh
    if (listed && !listed->empty()) {
      for (const auto& id : *listed) chosen.emplace_back(id, true);
    } else {
      auto read = TRY(store_call(interface_language(ctx.app()), [&] {
        auto connection = pool->acquire();
        auto rows = connection->query(
            "SELECT m.id, EXISTS (SELECT 1 FROM transcripts t WHERE t.meeting_id = m.id) FROM meetings m\n"
            "         WHERE m.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM project_meetings pm WHERE pm.meeting_id = m.id)\n"
            "         ORDER BY m.created_at");
        std::vector<std::pair<std::string, bool>> found;
        while (rows.step()) found.emplace_back(rows.get<std::string>(0), rows.get<std::int64_t>(1) != 0);
        return found;
      }));
      chosen = std::move(read);
    }
    Asked out;
    for (auto& [id, weigh] : chosen) {
      // Checked for named meetings too: one already in a project is left out of both lists.
      auto project = TRY(find_meeting_project(interface_language(ctx.app()), *pool, id));
      if (project) continue;
      // The copy must come before the move on the next line, which may empty id.
      out.unfiled.push_back(id);
      if (weigh) out.weighed.push_back(std::move(id));
    }
    return out;
  }));
  auto& ids = asked.weighed;

  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto& batch = slot(ctx.app());
  {
    std::lock_guard hold(batch.lock);
    // Tested and claimed under one hold of the lock, so two starts at once cannot both go on. A
    // refused start changes nothing of the running batch.
    if (batch.running) throw CommandError(app_text(ctx.app(), "classify.batchRunning"));
    // The last batch's proposals stay readable until this point, both for the page and for
    // classify_apply.
    batch.proposals.clear();
    batch.unfiled = std::move(asked.unfiled);
    batch.done = 0;
    batch.total = ids.size();
    batch.running = true;
    batch.cancelled = cancelled;
  }
  // Taken before ids, a reference into asked, is moved into the task.
  auto count = ids.size();
  // A weak handle, so a waiting task does not keep the App alive; once locked, it does until the
  // batch ends.
  std::weak_ptr<App> handle = ctx.app().weak_from_this();
  auto context = classify_context(ctx.app());
  ctx.app().runtime().spawn_blocking([handle, ids = std::move(ids), context, cancelled, pool]() mutable {
    auto app = handle.lock();
    if (!app) return;  // the batch went with its App
    run_classify_batch(*app, std::move(ids), context, cancelled, pool);
  });
  return count;
}

// Only raises the flag, and does nothing when no batch runs. The batch counts as running until the
// worker notices and sends its last event.
void classify_batch_cancel(CommandContext& ctx) {
  auto& batch = slot(ctx.app());
  std::lock_guard hold(batch.lock);
  if (batch.cancelled) batch.cancelled->store(true);
}

BatchState classify_batch_state(CommandContext& ctx) {
  auto& batch = slot(ctx.app());
  std::lock_guard hold(batch.lock);
  return state_locked(interface_language(ctx.app()), batch);
}

struct ApplyRow {
  std::string meeting_id;
  std::string project_id;
};

// A row that was really filed, as opposed to one asked for; classify_undo reads the batch record
// back into the same shape.
struct Filed {
  std::string meeting_id;
  std::string project_id;
};

struct Applied {
  std::string batch_id;
  std::size_t applied = 0;
};

constexpr auto record_layout(std::type_identity<Applied>) {
  return record<Applied>("ClassifyApplied", field<&Applied::batch_id>("batchId"), field<&Applied::applied>("applied"));
}

// Every row is filed, classified and recorded in one transaction: a failing row leaves nothing
// filed, so whatever a batch record lists can be undone.
Applied classify_apply(CommandContext& ctx, Arg<"rows", Json> given_rows) {
  const Json& rows_arg = *given_rows;
  // The shape of every row is checked before the store is touched, so one bad row refuses the
  // request.
  if (!rows_arg.is_array()) throw CommandError(app_text(ctx.app(), "classify.rowsNotList"));
  std::vector<ApplyRow> rows;
  for (const auto& row : rows_arg) {
    if (!row.is_object() || !row.contains("meetingId") || !row["meetingId"].is_string() || !row.contains("projectId") ||
        !row["projectId"].is_string())
      throw CommandError(app_text(ctx.app(), "classify.rowNeedsIds"));
    rows.push_back({row["meetingId"].get<std::string>(), row["projectId"].get<std::string>()});
  }
  auto pool = require_pool(ctx);
  std::map<std::string, ClassifyProposal> proposals;
  {
    auto& batch = slot(ctx.app());
    std::lock_guard hold(batch.lock);
    // Copied out so the lock is not held during the store work. For a meeting proposed twice the
    // later proposal wins.
    for (const auto& proposal : batch.proposals) proposals[proposal.meeting_id] = proposal;
  }

  auto batch_id = compact_id("batch-");
  auto applied = or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<std::vector<Filed>, std::string> {
    try {
      auto connection = pool->acquire();
      // An immediate transaction takes SQLite's write lock at once, so no other connection can
      // trash or file a meeting between the checks and the filing.
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      std::vector<Filed> filed;
      Json recorded = Json::array();
      for (const auto& row : rows) {
        // A meeting deleted or put in the trash while the user reviewed the batch is left out, as
        // one filed meanwhile is: the rest of the batch still goes in.
        if (!connection->query("SELECT 1 FROM meetings WHERE id = ? AND deleted_at IS NULL", row.meeting_id).step())
          continue;
        auto current = connection->query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", row.meeting_id);
        if (current.step()) continue;
        projects::file_meeting_on(interface_language(ctx.app()), *connection, row.meeting_id, row.project_id);
        // Used for a meeting the batch has no proposal for. Its project is empty, so the test
        // below marks it as chosen by hand.
        ClassifyProposal proposal{.meeting_id = row.meeting_id, .confidence = "high"};
        if (auto found = proposals.find(row.meeting_id); found != proposals.end()) proposal = found->second;
        // If the batch proposed A and the page sends A, the batch's source and reason are kept; if
        // it sends B, the row is recorded as manual. The project must be set after this test, or
        // the two would always match.
        if (proposal.project_id != row.project_id) {
          proposal.source = "manual";
          proposal.reason = stored_message({{.key = "classify.reason.chosenInBatch"}});
        }
        proposal.project_id = row.project_id;
        save_meeting_classification(*connection, proposal, true);
        filed.push_back({row.meeting_id, row.project_id});
        Json entry = Json::object();
        entry["meetingId"] = row.meeting_id;
        entry["projectId"] = row.project_id;
        recorded.push_back(std::move(entry));
      }
      // Written even when each row was skipped, with an empty list, so the returned batch id
      // exists in the table.
      connection->execute("INSERT INTO classify_batches (id, applied_json, created_at) VALUES (?, ?, ?)", batch_id,
                          recorded.dump(), database::now_time_stamp());
      transaction.commit();
      return filed;
    } catch (const projects::FilingRefused& refused) {
      return std::unexpected(std::string(refused.what()));
    } catch (const std::exception& error) {
      return std::unexpected(store_error_text(interface_language(ctx.app()), error.what()));
    }
  }));
  // Only after the commit: the series' project, the glossary passes and the project updates.
  for (const auto& row : applied)
    projects::after_meeting_filed(ctx.app(), *pool, {.meeting_id = row.meeting_id, .target = row.project_id});
  emit_classify_updated(ctx.app(), "");
  LOG_INFO(batch_log, "classify: batch applied to {} meetings", applied.size());
  return {batch_id, applied.size()};
}

// How many meetings went back to no project.
std::uint64_t classify_undo(CommandContext& ctx, Arg<"batchId", std::string> given_id) {
  const std::string& batch_id = *given_id;
  auto pool = require_pool(ctx);
  auto stored = or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&]() -> std::optional<std::pair<std::string, std::int64_t>> {
      auto connection = pool->acquire();
      auto row = connection->query("SELECT applied_json, undone FROM classify_batches WHERE id = ?", batch_id);
      if (!row.step()) return std::nullopt;
      return std::pair(row.get<std::string>(0), row.get<std::int64_t>(1));
    });
  }));
  if (!stored) throw CommandError(app_text(ctx.app(), "classify.batchNotFound"));
  // A second undo is no error: it takes nothing back.
  if (stored->second != 0) return 0;
  std::vector<Filed> rows;
  // With these arguments a broken text gives a discarded value instead of throwing; it is no
  // array, so rows stays empty.
  auto parsed = Json::parse(stored->first, nullptr, false);
  if (parsed.is_array()) {
    for (const auto& row : parsed) {
      if (!row.is_object() || !row.contains("meetingId") || !row["meetingId"].is_string() ||
          !row.contains("projectId") || !row["projectId"].is_string()) {
        // One malformed entry voids the whole list, so a damaged record is not undone in part.
        rows.clear();
        break;
      }
      rows.push_back({row["meetingId"].get<std::string>(), row["projectId"].get<std::string>()});
    }
  }
  std::uint64_t taken_back = 0;
  for (const auto& row : rows) {
    auto project = or_fail(ctx.app().runtime().run_blocking([&] { return find_meeting_project(interface_language(ctx.app()), *pool, row.meeting_id); }));
    // Only a meeting still where the batch put it is taken out. Filed into A and moved to B since,
    // it stays in B and is not counted.
    if (project != row.project_id) continue;
    or_fail(projects::assign_meeting_to_project(ctx.app(), row.meeting_id, std::nullopt));
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call(interface_language(ctx.app()), [&] {
        auto connection = pool->acquire();
        connection->execute(
            "UPDATE meeting_classification SET project_source = NULL, project_id = NULL, project_reason = NULL WHERE "
            "meeting_id = ?",
            row.meeting_id);
      });
    }));
    ++taken_back;
  }
  // Marked last: if a step above fails, the batch can be undone again, and meetings already taken
  // out are passed over by the project check.
  or_fail(ctx.app().runtime().run_blocking([&] {
    auto connection = pool->acquire();
    return store_call(interface_language(ctx.app()),
                      [&] { connection->execute("UPDATE classify_batches SET undone = 1 WHERE id = ?", batch_id); });
  }));
  emit_classify_updated(ctx.app(), "");
  return taken_back;
}

void classify_reject(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = require_pool(ctx);
  auto project = or_fail(ctx.app().runtime().run_blocking([&] { return find_meeting_project(interface_language(ctx.app()), *pool, meeting_id); }));
  // Without a project there is nothing to refuse, yet the suggestion is still cleared below.
  if (project) {
    or_fail(ctx.app().runtime().run_blocking([&] {
      return store_call(interface_language(ctx.app()), [&] {
        auto connection = pool->acquire();
        // Stored before the meeting is taken out. classify_meeting reads these rows and leaves the
        // refused project out, so a failure after this step cannot lead to the same proposal
        // again.
        connection->execute(
            "INSERT OR IGNORE INTO classification_feedback (meeting_id, project_id, created_at) VALUES (?, ?, ?)",
            meeting_id, *project, database::now_time_stamp());
      });
    }));
    or_fail(projects::assign_meeting_to_project(ctx.app(), meeting_id, std::nullopt));
  }
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      // Clears the suggested project too, which classify_undo leaves in place.
      connection->execute(
          "UPDATE meeting_classification SET project_source = NULL, project_id = NULL, project_reason = NULL, "
          "suggested_project_id = NULL WHERE meeting_id = ?",
          meeting_id);
    });
  }));
  emit_classify_updated(ctx.app(), meeting_id);
}

}  // namespace

void register_batch_commands(CommandTable& table) {
  table.add("classify_batch_start", RunMode::task, classify_batch_start);
  table.add("classify_batch_cancel", RunMode::task, classify_batch_cancel);
  table.add("classify_batch_state", RunMode::task, classify_batch_state);
  table.add("classify_apply", RunMode::task, classify_apply);
  table.add("classify_undo", RunMode::task, classify_undo);
  table.add("classify_reject", RunMode::task, classify_reject);
}

}  // namespace tovrinax::classify
