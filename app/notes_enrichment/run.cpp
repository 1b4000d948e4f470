/*
 * Runs enrichment passes and reports on them. run_guarded_notes_enrichment loads the notes,
 * registers the pass under its meeting and calls run_notes_enrichment, which asks the model one
 * pending line at a time and saves the row after each answer. The database row outlives the
 * process, but the registry of running passes lives only in the App's state.
 * read_notes_enrichment_status therefore compares the two to tell a working pass from one that was
 * cut off.
 */
#include "notes_enrichment/run.hpp"

#include "assistant/llm.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "glossary/prompt_blocks.hpp"
#include "meeting_search/index.hpp"
#include "notes_enrichment/reply.hpp"
#include "notes_enrichment/window.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"

#include <map>
#include <mutex>

namespace tovrinax::notes_enrichment {
namespace {

// Applies to each question, not to the whole pass.
constexpr auto question_time_limit = std::chrono::seconds(240);
constexpr std::uint32_t answer_budget = 600;

struct RunEntry {
  std::uint64_t generation = 0;
  std::stop_source cancel;
};

// The passes that run, one per meeting, in the App.
struct EnrichmentRuns {
  std::mutex mutex;
  std::map<std::string, RunEntry> runs;
  // Grows across all meetings, so no two passes in one App share a number. Guarded by the mutex,
  // like the map.
  std::uint64_t generation = 0;  // of the last pass registered
};

std::expected<std::vector<CopilotLine>, std::string> load_transcript_lines(database::ConnectionPool& pool,
                                                                           const std::string& meeting_id) {
  std::vector<CopilotLine> lines;
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time, speaker FROM transcripts\n"
        "         WHERE meeting_id = ? ORDER BY audio_start_time, rowid",
        meeting_id);
    // seq counts every row of the query, including those skipped below, so it may have gaps but
    // follows the recording order.
    for (std::int64_t seq = 0; rows.step(); ++seq) {
      auto text = rows.get<std::optional<std::string>>(0);
      auto start = rows.get<std::optional<double>>(1);
      // A row without text or start time cannot be quoted or placed on the time line.
      if (!text || !start) continue;
      auto end = rows.get<std::optional<double>>(2);
      // A missing end time makes the line end where it starts.
      lines.push_back({*text, rows.get<std::optional<std::string>>(3), seq, *start, end.value_or(*start)});
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return lines;
}

// The excerpt for one note line: by its time, else by the search, else by shared character pairs.
std::vector<CopilotLine> excerpt_for(database::ConnectionPool& pool, const std::string& meeting_id,
                                     const std::vector<CopilotLine>& lines, const EnrichItem& item) {
  // A line with a time never falls through to the search, even if its window turns out empty.
  if (item.time_sec) return select_time_window(lines, *item.time_sec);
  meeting_search::SearchFilters filters;
  filters.meeting_ids = {meeting_id};
  filters.kinds = std::vector<std::string>{"transcript"};
  filters.limit = 3;
  // A failed search is not an error of the pass; the comparison by similar text below still gets
  // its chance.
  if (auto hits = meeting_search::search_meeting_chunks(pool, item.text, filters)) {
    std::vector<std::pair<double, double>> ranges;
    for (const auto& hit : *hits)
      if (hit.start_time) ranges.emplace_back(*hit.start_time, hit.end_time.value_or(*hit.start_time));
    // Hits without a start time add no range, so the excerpt can be empty although the search
    // found something.
    auto excerpt = select_hit_window(lines, ranges);
    if (!excerpt.empty()) return excerpt;
  }
  return select_similar_window(lines, item.text);
}

}  // namespace

void emit_notes_enrich_updated(App& app, const std::string& meeting_id) {
  app.events().emit<"notes-enrich-updated">(MeetingRef{meeting_id});
}

// Failed questions do not make the result an error; they are recorded in the row. An error is
// returned when the row cannot be read or saved, no model can be resolved or the transcript cannot
// be read. A cancelled pass returns success.
std::expected<void, std::string> run_notes_enrichment(App& app, database::ConnectionPool& pool, const std::string& meeting_id,
                                                      const std::vector<MyNote>& notes, std::stop_token cancel, bool force) {
  std::optional<EnrichData> earlier;
  // With force, earlier stays empty, so build_enrichment_items finds nothing to reuse and every
  // line that is not a heading is asked.
  if (!force) {
    auto row = TRY(load_enrichment_status_row(pool, meeting_id));
    if (row) earlier = std::move(row->data);
  }
  EnrichData record;
  record.notes_fingerprint = notes_fingerprint(notes);
  record.items = build_enrichment_items(notes, earlier);
  // Captures record by reference, so each call stores the items as they stand at that moment.
  auto save = [&](std::string_view status, const std::optional<std::string>& error) {
    return save_notes_enrichment(
        pool, {.meeting_id = meeting_id, .status = status, .data = record, .error = error, .language = interface_language(app)});
  };
  // The row is written before the first question, so the page can already show the waiting lines,
  // and an unwritable row ends the pass before any model time is spent.
  if (auto saved = save("running", std::nullopt); !saved) return saved;
  emit_notes_enrich_updated(app, meeting_id);

  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto target =
      meeting_search::resolve_llm_target(pool, {.config_dir = config_dir, .services = meeting_search::llm_services(app)});
  if (!target) {
    // Reused answers stay "ok". With one of those and one pending line, the row becomes "partial"
    // instead of "failed".
    for (auto& item : record.items)
      if (item.status == "pending") item.status = "failed";
    if (auto saved = save(overall_enrichment_status(record.items), target.error()); !saved) return saved;
    return std::unexpected(target.error());
  }
  record.model = target->model;

  auto lines = TRY(load_transcript_lines(pool, meeting_id));
  auto language = get_output_language(app);
  auto glossary = glossary::glossary_block_for_meeting(pool, meeting_id, is_chinese_language_code(language));
  auto system = pick_prompt_for_output_language(language, enrichment_system_prompt_zh, enrichment_system_prompt_en);

  // Keeps positions instead of copies, because the answers must land in record.items, which save
  // writes.
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < record.items.size(); ++i)
    if (record.items[i].status == "pending") pending.push_back(i);
  LOG_INFO(enrich_log, "Notes enrichment for meeting {}: {} line(s)", meeting_id, pending.size());

  std::optional<std::string> last_error;
  for (auto at : pending) {
    // The row stays at "running" here, as the newer pass has taken it over.
    if (cancel.stop_requested()) return {};
    EnrichItem& item = record.items[at];
    auto excerpt = excerpt_for(pool, meeting_id, lines, item);
    // With nothing in the transcript to go on, the line counts as answered without additions and
    // no question is sent. The change reaches the database with the next save, at the latest the
    // final one.
    if (excerpt.empty()) {
      item.status = "ok";
      continue;
    }
    auto user = build_enrichment_prompt(item.text, item.time_sec, excerpt);
    if (glossary) user.append("\n\n").append(*glossary);
    // A newer pass of the meeting ends this one's question at once: the newer one owns the row, and
    // the model is free for it.
    auto answer = meeting_search::send_llm_request(question_time_limit, *target,
                                                   {.system = system,
                                                    .user = user,
                                                    .max_tokens = answer_budget,
                                                    .task = meeting_search::AssistantTask::Summary},
                                                   {.cancel = cancel});
    // Checked again before the answer is used, since the stop may have come during the question.
    // Otherwise an aborted request would be recorded as a failed line in a row that now belongs to
    // the newer pass.
    if (cancel.stop_requested()) return {};
    if (answer) {
      // excerpt is not empty here, so back() is valid; its end limits the times the model may
      // claim.
      item.additions = read_enrichment_reply(*answer, item.text, excerpt.back().end);
      item.status = "ok";
    } else {
      item.status = "failed";
      // One failed question does not stop the others. Only the last error is kept, and it is
      // stored by the final save alone.
      last_error = answer.error();
    }
    if (auto saved = save("running", std::nullopt); !saved) return saved;
    emit_notes_enrich_updated(app, meeting_id);
  }
  // By now every pending line is "ok" or "failed", so the overall status can no longer be
  // "running".
  if (auto saved = save(overall_enrichment_status(record.items), last_error); !saved) return saved;
  return {};
}

std::expected<void, std::string> run_guarded_notes_enrichment(App& app, database::ConnectionPool& pool,
                                                              const std::string& meeting_id, bool force) {
  auto notes = TRY(load_meeting_notes(pool, meeting_id));
  std::vector<MyNote> lines = notes.value_or(std::vector<MyNote>{});
  // Notes that were cleared must not leave old additions behind, so the row is removed. The event
  // tells open pages to read again.
  if (!has_note_text(lines)) {
    if (auto removed = delete_notes_enrichment(pool, meeting_id); !removed) return removed;
    emit_notes_enrich_updated(app, meeting_id);
    return {};
  }

  auto registry = app.state().get_or_make<EnrichmentRuns>();
  std::uint64_t generation = 0;
  std::stop_source cancel;
  {
    // Stopping the old pass and entering the new one happen under one lock, so two passes starting
    // together cannot both stay registered.
    std::lock_guard hold(registry->mutex);
    generation = ++registry->generation;
    auto& runs = registry->runs;
    if (auto found = runs.find(meeting_id); found != runs.end()) {
      // This only asks the older pass to stop and does not wait for it; that pass notices at its
      // next check or through its running request.
      found->second.cancel.request_stop();
      runs.erase(found);
    }
    // Copies of a stop_source share one stop state, so a stop requested through this entry reaches
    // the token passed to the run below.
    runs.emplace(meeting_id, RunEntry{generation, cancel});
  }
  auto result = run_notes_enrichment(app, pool, meeting_id, lines, cancel.get_token(), force);
  {
    std::lock_guard hold(registry->mutex);
    auto& runs = registry->runs;
    // If pass 1 was replaced by pass 2, it finds generation 2 here and leaves the entry alone.
    // Without the comparison it would unregister pass 2, whose row would then read as interrupted.
    if (auto found = runs.find(meeting_id); found != runs.end() && found->second.generation == generation) runs.erase(found);
  }
  // Sent after unregistering and whatever the result, so a page that reads the status now no
  // longer counts this pass as running.
  emit_notes_enrich_updated(app, meeting_id);
  return result;
}

// The registry starts empty with each App, so a "running" row left by an earlier process finds no
// entry here.
bool notes_enrichment_running(App& app, const std::string& meeting_id) {
  auto registry = app.state().get_or_make<EnrichmentRuns>();
  std::lock_guard hold(registry->mutex);
  return registry->runs.count(meeting_id) > 0;
}

std::expected<EnrichStatus, std::string> read_notes_enrichment_status(App& app, database::ConnectionPool& pool,
                                                                      const std::string& meeting_id) {
  auto notes = TRY(load_meeting_notes(pool, meeting_id));
  std::vector<MyNote> lines = notes.value_or(std::vector<MyNote>{});
  EnrichStatus status;
  status.has_notes = has_note_text(lines);
  auto row = TRY(load_enrichment_status_row(pool, meeting_id));
  if (!row) {
    status.status = "none";
    return status;
  }
  auto& stored = *row;
  status.status = stored.status;
  status.error = stored.error;
  // Only the returned status changes; the stored row is left as it is.
  if (stored.status == "running" && !notes_enrichment_running(app, meeting_id)) {
    status.status = "failed";
    status.error = app_text(app, "notes.enrichInterrupted");
  }
  // Stale means the notes were edited after the pass took its fingerprint. A meeting without note
  // text is never stale.
  status.stale = status.has_notes && notes_fingerprint(lines) != stored.data.notes_fingerprint;
  status.items = std::move(stored.data.items);
  // The lines an interrupted pass never reached are not coming either.
  if (status.status == "failed" && stored.status == "running")
    for (auto& item : status.items)
      if (item.status == "pending") item.status = "failed";
  status.updated_at = stored.updated_at;
  return status;
}

}  // namespace tovrinax::notes_enrichment
