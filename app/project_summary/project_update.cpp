/*
 * Brings a project's stored versions in line with its summarised meetings, with one model request
 * or two for each meeting still to be compared. A spawned job runs update_project_summary, which
 * holds the App-wide project lock, finds a model when the pending state calls for one, and passes
 * it as a callback to sync_project_versions. That run keeps the leading versions that still match
 * and builds each new version on the items of the one before, so meetings must be handled in
 * order. Progress lives in a table in the App's state; the page event reads it when sent, so the
 * table has to change before each event.
 */
#include "project_summary/project_update.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "llm_swap/model_slot.hpp"
#include "meeting_search/index.hpp"
#include "assistant/llm.hpp"
#include "glossary/prompt_blocks.hpp"
#include "projects/pending_services.hpp"
#include "projects/project_merge.hpp"
#include "projects/project_prompt.hpp"
#include "records/caught.hpp"
#include "text/output_language.hpp"
#include "text/messages.hpp"

#include <map>

namespace tovrinax::projects {
namespace {

constexpr std::string_view target = "app_lib::projects";
constexpr int max_attempts = 2;
// The budget given to each request; a reply that runs into it is refused as cut off, not parsed.
constexpr std::uint32_t answer_tokens = 3000;

// The start times of this meeting's sources, from its transcript; a failed search ends the pass.
void attach_source_times(database::ConnectionPool& pool, std::string_view meeting_id, std::vector<Item>& items) {
  for (auto& item : items) {
    for (auto& source : item.sources) {
      // Items carried over from earlier versions can hold sources of other meetings, and those
      // stay as they are, as do times already found.
      if (source.meeting_id != meeting_id || source.start_time) continue;
      meeting_search::SearchFilters filters;
      filters.meeting_ids = {std::string(meeting_id)};
      filters.kinds = std::vector<std::string>{"transcript"};
      // Only the first hit is used. It is searched by the source's quote, or by the item's text
      // when there is no quote; with no hit the time stays unset.
      filters.limit = 1;
      filters.infer_dates = false;
      auto hits = meeting_search::search_meeting_chunks(pool, source.quote ? *source.quote : item.text, filters);
      if (!hits) {
        LOG_DEBUG("app_lib::projects::sync", "transcript lookup skipped: {}", hits.error());
        // Times found before the failure are kept, and the caller still stores the version, since
        // a missing time does not fail the update.
        return;
      }
      if (!hits->empty()) source.start_time = hits->front().start_time;
    }
  }
}

// Asks at most twice; the failure text of the last attempt when no answer could be used.
std::expected<ProjectReplyProposals, std::string> ask_for_reply(const ProjectAsker* asker, const std::string& system,
                                                                const std::string& prompt, const std::vector<Item>& view,
                                                                const std::vector<SummarySection>& sections) {
  if (!asker) return std::unexpected(std::string());
  std::string failure;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    // The retry is built from the original prompt plus the reason the first answer could not be
    // parsed.
    auto user = attempt == 1 ? prompt : build_project_retry_prompt(prompt, render_stored_message(UiLanguage::zh_tw, failure));
    // A failure of the request itself, a cut-off reply included, leaves here at once; only an
    // answer that parse_project_reply rejects gets the second attempt.
    auto answer = TRY((*asker)(system, user));
    auto parsed = parse_project_reply(answer, view, sections);
    if (parsed) return parsed;
    failure = parsed.error();
  }
  return std::unexpected(failure);
}

// The App's one lock of the projects' updates.
struct ProjectUpdates {
  ProjectUpdateLock lock;
};

}  // namespace

ProjectUpdateLock& project_update_lock(App& app) { return app.state().get_or_make<ProjectUpdates>()->lock; }

void ProjectSyncProgress::set(std::string_view project_id, SyncProgress progress) {
  std::lock_guard guard(mutex_);
  table_[std::string(project_id)] = progress;
}

void ProjectSyncProgress::remove(std::string_view project_id) {
  std::lock_guard guard(mutex_);
  // An id that is not in the table is no error. The map's transparent comparison lets the lookup
  // take the view without building a string.
  if (auto found = table_.find(project_id); found != table_.end()) table_.erase(found);
}

std::optional<SyncProgress> ProjectSyncProgress::find(std::string_view project_id) const {
  std::lock_guard guard(mutex_);
  auto found = table_.find(project_id);
  if (found == table_.end()) return std::nullopt;
  // Returns a copy, so the caller can read it after the mutex is released while the running update
  // replaces the entry.
  return found->second;
}

std::optional<SyncProgress> project_sync_progress(App& app, std::string_view project_id) {
  // Only looks the table up and does not create it, so before the first update that needs a model
  // there is simply no progress.
  auto table = app.state().try_get<ProjectSyncProgress>();
  return table ? table->find(project_id) : std::nullopt;
}

void emit_project_updated(App& app, std::string_view project_id, const std::optional<std::string>& error) {
  auto progress = project_sync_progress(app, project_id);
  app.events().emit<"project-updated">(ProjectUpdated{
      .project_id = std::string(project_id),
      .syncing = progress.has_value(),
      .done = progress ? progress->done : 0,
      .total = progress ? progress->total : 0,
      .error = error ? std::optional(render_stored_message(interface_language(app), *error)) : std::nullopt});
}

// Expects the caller to hold the project update lock, as it takes none itself. Each version is
// stored before the next meeting is asked about, so a failure halfway keeps the finished ones and
// a later run can continue after them.
std::expected<SyncOutcome, std::string> sync_project_versions(database::ConnectionPool& pool,
                                                              const ProjectVersionSync& sync) {
  const std::string_view project_id = sync.project_id;
  const bool recompute_edited = sync.recompute_edited;
  const ProjectAsker* asker = sync.asker;
  const std::optional<std::string>& model = sync.model;
  const ProgressReporter& progress = sync.progress;
  auto state = TRY(project_meetings_pending_sync(sync.language, pool, project_id));
  SyncOutcome outcome{.reason = state.reason};
  if (state.reason == SyncReason::up_to_date) {
    TRY(set_project_last_error(sync.language, pool, project_id, std::nullopt));
    return outcome;
  }
  // Returns before anything is written: the versions built on the older summary stay current until
  // a caller agrees to recompute.
  if (state.reason == SyncReason::summary_edited && !recompute_edited) {
    outcome.needs_recompute = true;
    return outcome;
  }
  auto versions = TRY(list_current_project_versions(sync.language, pool, project_id));
  // The first `matched` versions are kept. With 5 current versions and matched = 3, indexes 3 and
  // 4 become stale, the items of index 2 are the base, and the first new version gets seq 4. With
  // matched = 0 all are stale and the base is empty.
  std::vector<std::int64_t> stale;
  for (std::size_t i = state.matched; i < versions.size(); ++i) stale.push_back(versions[i].id);
  TRY(supersede_project_versions(sync.language, pool, stale));
  outcome.superseded = stale.size();
  std::vector<Item> base;
  if (state.matched > 0) base = versions[state.matched - 1].items;
  std::int64_t seq = static_cast<std::int64_t>(state.matched);

  // Read after the stale versions were superseded, so the allocator also gets the items this run
  // has just set aside.
  auto earlier = TRY(list_superseded_items(sync.language, pool, project_id));
  auto next_seq = TRY(read_next_item_seq(sync.language, pool, project_id));
  auto allocator = build_item_id_allocator(next_seq, earlier, base);
  // Loaded once for the whole run; a mark set while the model is working takes effect at the next
  // update.
  auto marks = TRY(load_project_item_overrides(sync.language, pool, project_id));
  auto glossary =
      glossary::glossary_block_for_project(pool, std::string(project_id), is_chinese_language_code(sync.output_language));
  auto system = pick_prompt_for_output_language(sync.output_language, project_system_prompt_zh, project_system_prompt_en);

  // Points into state.meetings, which must therefore stay unchanged until the loop below ends.
  std::vector<const ProjectMeetingSummary*> pending;
  std::size_t skipped = 0;
  for (const auto& meeting : state.meetings) {
    if (!meeting.summary_text) continue;
    // Counts only meetings that have a summary. With matched = 2 and meetings A, B (no summary), C
    // and D, A and C are passed over and only D is pending.
    if (skipped++ < state.matched) continue;
    pending.push_back(&meeting);
  }
  const std::uint64_t total = pending.size();
  for (std::uint64_t done = 0; done < total; ++done) {
    const auto& meeting = *pending[done];
    progress(done, total);
    auto sections = split_summary_sections(meeting.summary_text.value_or(""));
    auto view = apply_item_overrides(base, marks);
    auto prompt = build_project_update_prompt(view, meeting, sections);
    if (glossary) prompt += "\n\n" + *glossary;
    auto reply = ask_for_reply(asker, system, prompt, view, sections);
    if (!reply) {
      auto message =
          stored_message({{.key = "project.compareFailed", .texts = {{"error", reply.error()}, {"title", meeting.title}}}});
      // The stored failure keeps its message key and texts, so it can be rendered in another
      // language later; the caller gets it already rendered.
      TRY(set_project_last_error(sync.language, pool, project_id, message));
      return std::unexpected(render_stored_message(sync.language, message));
    }
    MergeMeeting merge_meeting{meeting.id, meeting.title, meeting.created_at};
    auto merged = apply_project_reply(view, *reply, merge_meeting, sections, allocator);
    // Has to come before the insert, or the version would be stored without the start times.
    attach_source_times(pool, meeting.id, merged.items);
    ++seq;
    // The allocator serves all meetings of the run, and its position is stored with each version
    // so that later item ids can go on from there.
    TRY(insert_project_version(sync.language, pool, {.project_id = std::string(project_id),
                                      .meeting = &meeting,
                                      .items = &merged.items,
                                      .update = &merged.update,
                                      .seq = seq,
                                      .model = model,
                                      .next_item_seq = static_cast<std::int64_t>(allocator.next_seq)}));
    ++outcome.processed;
    // Moved only after the insert, which reads merged.items through a pointer.
    base = std::move(merged.items);
  }
  progress(total, total);
  TRY(set_project_last_error(sync.language, pool, project_id, std::nullopt));
  return outcome;
}

// Blocks while another update or a deletion holds the lock, so the pending state is read only once
// that work is over.
std::expected<SyncOutcome, std::string> update_project_summary(App& app, database::ConnectionPool& pool,
                                                               std::string_view project_id, bool recompute_edited) {
  std::lock_guard hold(project_update_lock(app));
  auto state = TRY(project_meetings_pending_sync(interface_language(app), pool, project_id));
  bool needs_model = state.reason == SyncReason::append || state.reason == SyncReason::structure ||
                     (state.reason == SyncReason::summary_edited && recompute_edited);
  auto language = get_output_language(app);
  // Without a model run there is at most an old error to clear or a needed recompute to report, so
  // no progress entry is made and no event sent.
  if (!needs_model)
    return sync_project_versions(
        pool, {.project_id = project_id,
               .recompute_edited = recompute_edited,
               .output_language = language,
               .language = interface_language(app)});

  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto resolved = meeting_search::resolve_llm_target(pool, {.config_dir = config_dir,
                                                            .services = meeting_search::llm_services(app),
                                                            .feature = meeting_search::LlmFeature::ProjectSummary});
  if (!resolved) {
    const auto& message = resolved.error();
    TRY(set_project_last_error(interface_language(app), pool, project_id, message));
    // No progress entry exists yet, so the pages see the error with syncing = false.
    emit_project_updated(app, project_id, message);
    return std::unexpected(message);
  }
  const auto llm_target = *resolved;
  const auto texts_language = interface_language(app);
  // Holds llm_target by reference, which is enough because the asker is used only during the
  // sync_project_versions call below.
  ProjectAsker asker = [&llm_target, texts_language](std::string_view system,
                                                     std::string_view user) -> std::expected<std::string, std::string> {
    auto answer = TRY(meeting_search::send_llm_request_with_reasoning(
        meeting_search::whole_answer_timeout, llm_target,
        {.system = system, .user = user, .max_tokens = answer_tokens, .task = meeting_search::AssistantTask::ProjectSummary},
        {}));
    // A reply the model broke off at its budget lacks its end: repaired as JSON, its beginning
    // would pass for the whole comparison and the items after the cut would be lost unsaid.
    if (answer.cut_off) {
      LOG_WARN(target, "Project summary reply stopped at its budget after {} bytes", answer.text.size());
      return std::unexpected(lookup_message(texts_language, "project.cutOff"));
    }
    return std::move(answer.text);
  };
  std::string id(project_id);
  auto progress = app.state().get_or_make<ProjectSyncProgress>();
  auto report = [&app, &progress, id](std::uint64_t done, std::uint64_t total) {
    progress->set(id, {done, total});
    emit_project_updated(app, id, std::nullopt);
  };
  // The entry is set before the first event so that the pages see a running update before the
  // number of meetings is known.
  progress->set(id, {0, 0});
  emit_project_updated(app, id, std::nullopt);
  auto outcome = sync_project_versions(pool, {.project_id = project_id,
                                              .recompute_edited = recompute_edited,
                                              .asker = &asker,
                                              .model = llm_target.model,
                                              .output_language = language,
                                              .language = interface_language(app),
                                              .progress = report});
  // Removed before the last event, which thereby reports syncing = false. The outcome is kept in a
  // variable instead of returned early, because a return before this line would leave the project
  // shown as syncing.
  progress->remove(id);
  // A library closed under the update is the program's end, not a failure to tell the pages.
  const bool failed = !outcome && !pool.is_closed();
  emit_project_updated(app, id, failed ? std::optional<std::string>(outcome.error()) : std::nullopt);
  return outcome;
}

void spawn_project_update(App& app, std::string project_id, bool recompute_edited) {
  // The queued job holds only a weak handle, so it does not keep the App alive while it waits;
  // once started, it locks the handle and holds the App until it ends.
  std::weak_ptr<App> handle = app.weak_from_this();
  app.runtime().spawn_blocking([handle, project_id = std::move(project_id), recompute_edited] {
    auto app = handle.lock();
    if (!app) return;
    auto pool = database::library_pool(*app);
    if (!pool) return;
    auto outcome = llm_swap::run_summary_in_slot(
        *app, [&] { return update_project_summary(*app, *pool, project_id, recompute_edited); });
    // The versions stored so far stay; the meetings left are compared at the next update.
    if (!outcome && pool->is_closed())
      LOG_INFO(target, "Project summary update stopped: the program is closing");
    else if (!outcome)
      LOG_WARN(target, "Project summary update failed: {}", outcome.error());
  });
}

}  // namespace tovrinax::projects
