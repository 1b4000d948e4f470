/*
 * Brings a saved meeting's transcript in line with its project's glossary and records how far that
 * got. run_glossary_pass does the work under one lock: it undoes corrections left from a former
 * project, stops early if the stored state is still current, replaces misheard spellings, then
 * hands the meeting to the proofreader if the model is wanted. The stored state's fingerprint and
 * llm_status decide whether a later pass has anything to do, so they must be saved truthfully on
 * every path. The functions at the end run the pass for the App, either in the caller's thread or
 * in the background, and emit the event.
 */
#include "glossary/pass.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "glossary/active.hpp"
#include "glossary/replacer.hpp"
#include "projects/project_membership.hpp"
#include "records/caught.hpp"
#include "summary/llm_options.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tovrinax::glossary {
namespace {

constexpr std::string_view pass_log = "app_lib::glossary";

// A pass of the running program: its configuration folder, the model allowed, its proofreader.
PassOptions app_pass_options(App& app, bool force) {
  // Stays empty when the App has no data folder; the pass then uses default model options.
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto glossary = glossary_state(app);
  // The mutex pointer shares ownership of the whole glossary state, so the lock cannot be
  // destroyed while a pass still holds these options.
  return {.config_dir = std::move(config_dir), .allow_llm = true, .force = force,
          .proofreader = app.state().try_get<Proofreader>(),
          .one_at_a_time = std::shared_ptr<std::mutex>(glossary, &glossary->pass_lock),
          .language = interface_language(app)};
}

std::expected<ProofreadOutcome, std::string> proofread(const Proofreader* proofreader, database::ConnectionPool& pool,
                                                       const ProofreadRequest& request) {
  // A missing proofreader is an outcome, not an error: the pass then records "failed" with this
  // text and keeps the replacements already made.
  if (!proofreader || !proofreader->proofread)
    return ProofreadOutcome{.target_error = "proofreading is not available in this program"};
  return proofreader->proofread(pool, request);
}

// The replacement step: the number of replacements written.
std::expected<std::int64_t, std::string> replace_misheard_spellings(database::ConnectionPool& pool,
                                                                    const std::string& meeting_id,
                                                                    const std::string& project_id,
                                                                    const GlossaryReplacer& replacer,
                                                                    InterfaceLanguage language) {
  auto lines = TRY(read_meeting_transcript_lines(pool, meeting_id));
  std::int64_t count = 0;
  for (const auto& line : lines) {
    // A first look at the text read above, so that lines without a match cost no write.
    if (find_glossary_matches(replacer, line.text).empty()) continue;
    // The line is corrected as it is now, which may differ from what was read above.
    auto written = TRY(correct_transcript_line(
        pool, {.meeting_id = meeting_id,
               .project_id = project_id,
               .transcript_id = line.id,
               .kind = "replace",
               .language = language,
               .correct = [&](const std::string& current) {
                 // The replacer runs again on the current text, so the matches, and the original
                 // and corrected pairs recorded from them, fit the line being changed.
                 auto result = apply_glossary_replacer(replacer, current);
                 CorrectedText corrected{std::move(result.text), {}};
                 for (auto& match : result.matches)
                   corrected.changes.emplace_back(std::move(match.original), std::move(match.corrected));
                 return corrected;
               }}));
    count += static_cast<std::int64_t>(written);
  }
  return count;
}

}  // namespace

std::expected<std::optional<GlossaryMeetingState>, std::string> run_glossary_pass(database::ConnectionPool& pool,
                                                                                  const std::string& meeting_id,
                                                                                  const PassOptions& options) {
  // Declared outside the condition so that the lock lasts until the function returns. The project
  // and stored state must be read under it, or another pass could change them in between.
  std::unique_lock<std::mutex> pass;
  if (options.one_at_a_time) pass = std::unique_lock(*options.one_at_a_time);
  auto project = TRY(tovrinax::find_meeting_project(options.language, pool, meeting_id));
  auto stored = load_glossary_meeting_state(pool, meeting_id);
  if (!stored) return std::unexpected(stored.error());
  // With a state stored for p1 and a meeting now in p2, or in no project, p1's corrections are
  // undone first. The state is deleted only after that succeeds, so a failed undo is tried again
  // by the next pass. After the reset the rest runs like a first pass, with counts from zero.
  if (*stored && (!project || *project != (*stored)->project_id)) {
    // The meeting left the project whose glossary corrected it: those corrections go back.
    auto undone = TRY(revert_meeting_corrections(options.language, pool, meeting_id));
    LOG_INFO(pass_log, "Glossary: meeting left its project, undid {} correction(s)", undone);
    TRY(delete_glossary_meeting_state(pool, meeting_id));
    stored->reset();
  }
  // Comes after the undo, so a meeting taken out of its project without joining another still gets
  // its own text back.
  if (!project) return std::optional<GlossaryMeetingState>{};
  const std::string& project_id = *project;

  auto terms = TRY(list_glossary_terms(pool, project_id));
  auto exceptions = TRY(load_glossary_exceptions(pool, project_id));
  auto fingerprint = glossary_fingerprint(terms, exceptions);

  auto llm_options = options.config_dir ? summary::load_llm_options(*options.config_dir) : summary::LlmOptions{};
  bool llm_wanted = options.allow_llm && llm_options.glossaryAutoCorrect;
  // An unchanged glossary is enough when the model is not wanted. When it is, only "done" and
  // "skipped" count as finished: a stored "off" runs again once the setting is turned on, and so
  // does "failed" or a "running" left behind.
  if (*stored && !options.force && (*stored)->fingerprint == fingerprint &&
      (!llm_wanted || (*stored)->llm_status == "done" || (*stored)->llm_status == "skipped"))
    return *stored;

  GlossaryMeetingState state;
  state.project_id = project_id;
  state.fingerprint = fingerprint;
  // "skipped" marks an empty glossary as finished, so the next unforced pass returns the stored
  // state until the fingerprint changes.
  state.llm_status = terms.empty() ? "skipped" : "none";
  if (*stored) {
    // The counts add up over passes until the meeting leaves the project.
    state.replace_count = (*stored)->replace_count;
    state.llm_count = (*stored)->llm_count;
  }
  // Captures state by reference, so each call stores the values of that moment.
  auto save = [&]() -> std::expected<void, std::string> { return save_glossary_meeting_state(pool, meeting_id, state); };
  if (terms.empty()) {
    TRY(save());
    return load_glossary_meeting_state(pool, meeting_id);
  }

  auto replacer = build_glossary_replacer(glossary_term_pairs(terms), exceptions);
  // A replacer with nothing to replace spares reading the transcript.
  if (!glossary_replacer_is_noop(replacer)) {
    auto replaced = TRY(replace_misheard_spellings(pool, meeting_id, project_id, replacer, options.language));
    state.replace_count += replaced;
  }

  if (!llm_wanted) {
    // Tells the two reasons apart: "off" when the setting is off, "none" when the setting is on
    // but this caller did not allow the model.
    state.llm_status = llm_options.glossaryAutoCorrect ? "none" : "off";
  } else {
    // Saved before the model is asked, so the replacement count is already stored if the program
    // ends during the requests.
    state.llm_status = "running";
    TRY(save());
    auto proofread_outcome = proofread(options.proofreader.get(), pool, {options.config_dir, meeting_id, project_id, terms, exceptions});
    if (!proofread_outcome) {
      // The transcript could not be read or corrected: the state says so with the reason, where
      // "running" would read as a pass cut off by the program's end. Should this save fail too,
      // "running" stays and is read as cut off.
      state.llm_status = "failed";
      state.error = proofread_outcome.error();
      if (auto saved = save(); !saved) LOG_WARN(pass_log, "Glossary: could not store the failed pass: {}", saved.error());
      return std::unexpected(std::move(proofread_outcome.error()));
    }
    auto& outcome = *proofread_outcome;
    // No model could be chosen. The pass still succeeds and returns a state that carries the
    // reason.
    if (outcome.target_error) {
      state.llm_status = "failed";
      state.error = outcome.target_error;
    } else {
      // Corrections count even when some windows failed: 4 corrections and 1 failed window add 4
      // and give "failed", so a later pass that wants the model tries again.
      state.llm_count += static_cast<std::int64_t>(outcome.corrections);
      state.llm_status = outcome.failed_windows > 0 ? "failed" : "done";
      if (outcome.failed_windows > 0)
        state.error = failure_within(options.language, "glossary.passFailed",
                                     {{"n", std::to_string(outcome.failed_windows)}}, outcome.last_error);
    }
  }
  TRY(save());
  LOG_INFO(pass_log, "Glossary applied to meeting {}: {} replacement(s), {} LLM fix(es), llm={}", meeting_id,
           state.replace_count, state.llm_count, state.llm_status);
  return load_glossary_meeting_state(pool, meeting_id);
}

std::optional<GlossaryMeetingState> apply_glossary_before_summary(App& app, const std::string& meeting_id) {
  auto pool = database::library_pool(app);
  if (!pool) return std::nullopt;
  auto state = run_glossary_pass(*pool, meeting_id, app_pass_options(app, false));
  if (!state) {
    LOG_WARN(pass_log, "Glossary before summary failed (summary continues): {}", state.error());
    return std::nullopt;
  }
  // Also sent when the stored state was already current or the meeting has no project; in the
  // latter case the returned value is none.
  emit_glossary_applied(app.events(), meeting_id, false);
  return *state;
}

void spawn_glossary_reapply(App& app, std::string meeting_id) {
  // The weak handle keeps a queued pass from holding the App alive. If the App is gone when the
  // work starts, there is no pool and nothing happens.
  app.runtime().spawn_blocking([handle = app.weak_from_this(), meeting_id = std::move(meeting_id)] {
    auto app = handle.lock();
    auto pool = app ? database::library_pool(*app) : nullptr;
    if (!pool) return;
    auto state = run_glossary_pass(*pool, meeting_id, app_pass_options(*app, true));
    if (!state) LOG_WARN(pass_log, "Glossary re-apply failed: {}", state.error());
    // Sent after a failure too, with false, so whoever asked for the re-apply hears that it ended.
    emit_glossary_applied(app->events(), meeting_id, state.has_value());
  });
}

void spawn_glossary_after_project_change(App& app, std::string meeting_id) {
  app.runtime().spawn_blocking([handle = app.weak_from_this(), meeting_id = std::move(meeting_id)] {
    auto app = handle.lock();
    auto pool = app ? database::library_pool(*app) : nullptr;
    if (!pool) return;
    // Needs no force: a state left by the former project is dropped inside the pass, so the new
    // glossary is applied in full. Unlike the re-apply, a failure here is logged and sends no
    // event.
    auto state = run_glossary_pass(*pool, meeting_id, app_pass_options(*app, false));
    if (!state) {
      LOG_WARN(pass_log, "Glossary after project change failed: {}", state.error());
      return;
    }
    emit_glossary_applied(app->events(), meeting_id, true);
  });
}

}  // namespace tovrinax::glossary
