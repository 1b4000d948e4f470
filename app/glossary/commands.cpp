/*
 * Connects the pages' command names to glossary storage, CSV files, the meeting pass and the live
 * glossary. The handlers that query storage follow one pattern: take the pool, do the blocking
 * work inside run_blocking, and let or_fail end the command when a result holds an error.
 * Reverting corrections also sends an event so that open pages can follow. Only remembering a
 * correction and undoing it reload the glossary in force here; the other edits change the stored
 * list alone.
 */
#include "glossary/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "glossary/active.hpp"
#include "glossary/csv.hpp"
#include "glossary/pass.hpp"
#include "glossary/store.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/paths.hpp"
#include "projects/project_membership.hpp"
#include "records/glossary_import.hpp"
#include "records/text_basics.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tovrinax::glossary {
namespace {

std::vector<GlossaryTerm> list(CommandContext& ctx, Arg<"projectId", std::string> project_id) {
  auto pool = database::command_pool(ctx);
  // The lambda may capture by reference because run_blocking hands its result back here, so the
  // locals outlive the work.
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_glossary_terms(*pool, *project_id); }));
}

GlossaryTerm save(CommandContext& ctx, Arg<"projectId", std::string> project_id, Arg<"id", std::optional<std::string>> id,
                  Arg<"term", TermInput> input, Arg<"source", std::optional<std::string>> given_source) {
  // Only "suggested" and "edit" are accepted from the page. A missing source or any other word,
  // say "csv", is stored as "manual".
  std::string source =
      *given_source && (**given_source == "suggested" || **given_source == "edit") ? **given_source : "manual";
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] {
    // Without an id the input is saved as a new term; with one, that term is the one written.
    return save_glossary_term(*pool, {.project_id = *project_id, .id = *id, .input = *input, .source = source,
                                      .language = interface_language(ctx.app())});
  }));
}

void remove(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_glossary_term(*pool, *id); }));
}

ImportResult import_text(CommandContext& ctx, Arg<"projectId", std::string> project_id, Arg<"text", std::string> text) {
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] {
    // Pasted lines are stored as "manual", while import_terms below stores its terms as
    // "suggested". category_of turns the category word of each line into a category.
    return add_glossary_terms(interface_language(ctx.app()), *pool, *project_id, glossary_import_lines(*text, category_of),
                              "manual");
  }));
}

ImportResult import_terms(CommandContext& ctx, Arg<"projectId", std::string> project_id,
                          Arg<"terms", std::vector<TermInput>> terms) {
  auto pool = database::command_pool(ctx);
  return or_fail(
      ctx.app().runtime().run_blocking([&] { return add_glossary_terms(interface_language(ctx.app()), *pool, *project_id, *terms, "suggested"); }));
}

// None when the user closed the dialog.
std::optional<ImportResult> import_csv(CommandContext& ctx, Arg<"projectId", std::string> project_id) {
  // The dialog comes first, outside run_blocking, so closing it ends the command before the pool
  // is even taken.
  auto chosen = choose_file(ctx.app(), "app_lib::glossary",
                            {.title = app_text(ctx.app(), "fileDialog.glossaryImport"), .filters = {{"CSV", {"csv", "txt"}}}});
  if (!chosen) return std::nullopt;
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] { return import_glossary_csv_file(interface_language(ctx.app()), *pool, *project_id, *chosen); }));
}

// The file written, none when the user closed the dialog.
std::optional<std::string> export_csv(CommandContext& ctx, Arg<"projectId", std::string> project_id,
                                      Arg<"fileName", std::optional<std::string>> file_name) {
  // The list is read and turned into CSV before the dialog opens. A storage error thus shows
  // before the user picks a place, and the file holds the terms as they were at that moment, not
  // as they are when the dialog closes.
  auto pool = database::command_pool(ctx);
  auto terms = or_fail(ctx.app().runtime().run_blocking([&] { return list_glossary_terms(*pool, *project_id); }));
  std::vector<TermInput> inputs;
  for (const auto& term : terms) inputs.push_back(to_term_input(term));
  auto content = build_glossary_csv(inputs, interface_language(ctx.app()));
  // The name the page suggests is built from the project's name, and a project called "Q3/Q4"
  // would have the save dialog look for a folder "Q3".
  auto chosen = choose_file(ctx.app(), "app_lib::glossary",
                            {.title = app_text(ctx.app(), "fileDialog.glossaryExport"),
                             .filters = {{"CSV", {"csv"}}},
                             .save = true,
                             .suggested_name = safe_file_name(file_name->value_or(app_text(ctx.app(), "glossary.fileName")))});
  if (!chosen) return std::nullopt;
  // A folder's name typed into the save prompt: no second try writes there, so the user is told
  // to give a file name.
  if (auto folder = folder_chosen_as_file(ctx.app(), *chosen)) throw CommandError(*folder);
  // The user's file is replaced whole or not at all, with the permissions the user's umask gives.
  auto written = ctx.app().runtime().run_blocking([&] {
    return write_file_kept(*chosen, content, platform::user_file_permissions());
  });
  if (!written) throw CommandError(app_text(ctx.app(), "glossary.writeFailed", {{"error", written.error()}}));
  // The path goes to the page as UTF-8 text. Bytes that are not valid UTF-8 are replaced, so for
  // such a path the text is for showing, not for opening the file again.
  return utf8_lossy(chosen->string());
}

// ---- a meeting's glossary pass and its corrections ----

std::optional<GlossaryMeetingState> prepare_meeting(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto& app = ctx.app();
  // Waits for the pass and answers with its state, so a page that awaits this command can go on to
  // the summary with the corrections made. reapply below has no such answer to give.
  return app.runtime().run_blocking([&] { return apply_glossary_before_summary(app, *meeting_id); });
}

void reapply(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  // The pool itself is not used here. If it cannot be had, the command ends at this line, before a
  // reapply is spawned.
  database::command_pool(ctx);
  spawn_glossary_reapply(ctx.app(), *meeting_id);
}

// What the meeting page shows of the glossary: the project's list, the last pass and whether the
// list changed since, and the corrections in force.
struct MeetingGlossaryStatus {
  // None when the meeting belongs to no project; the name, the term count and `stale` then keep
  // their defaults.
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::size_t term_count = 0;
  std::optional<GlossaryMeetingState> state;
  // True only when the last pass ran for the meeting's present project and that project's terms or
  // exceptions have changed since. It stays false without a pass, or when the pass belonged to
  // another project.
  bool stale = false;
  std::vector<GlossaryCorrection> corrections;
};

// Ties each member to the JSON name the pages read. A member added to the struct reaches them only
// once it is listed here too.
constexpr auto record_layout(std::type_identity<MeetingGlossaryStatus>) {
  using S = MeetingGlossaryStatus;
  return record<S>("MeetingGlossaryStatus", field<&S::project_id>("projectId"), field<&S::project_name>("projectName"),
                   field<&S::term_count>("termCount"), field<&S::state>("state"), field<&S::stale>("stale"),
                   field<&S::corrections>("corrections"));
}

MeetingGlossaryStatus meeting_status(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    MeetingGlossaryStatus out;
    out.project_id = or_fail(tovrinax::find_meeting_project(interface_language(ctx.app()), *pool, *meeting_id));
    {
      // A pass holds this lock from start to end, so one stored as running while no pass holds it
      // was cut off (by the program's end, or a storage error before its last save): it is shown
      // as failed, for the page to offer it again, where it read as under way for good.
      auto glossary = glossary_state(ctx.app());
      // try_to_lock keeps the page from waiting for a long pass. When the lock is had, it is held
      // across the load, so no pass can start between the check and the read and be mistaken for
      // one cut off.
      std::unique_lock pass(glossary->pass_lock, std::try_to_lock);
      out.state = or_fail(load_glossary_meeting_state(*pool, *meeting_id));
      if (pass.owns_lock() && out.state && out.state->llm_status == "running") {
        // Only the answer is changed; the stored state still says "running", and each later status
        // call works this out afresh.
        out.state->llm_status = "failed";
        out.state->error = lookup_message(interface_language(ctx.app()), "glossary.passCutOff");
      }
    }
    // Read whether or not the meeting has a project, so corrections stay visible on a meeting
    // taken out of its project.
    out.corrections = or_fail(list_active_corrections(*pool, *meeting_id));
    if (const auto& project_id = out.project_id) {
      // A project id whose row is gone leaves the name empty but does not fail the command.
      if (auto project = or_fail(projects::load_project(interface_language(ctx.app()), *pool, *project_id))) out.project_name = project->name;
      auto terms = or_fail(list_glossary_terms(*pool, *project_id));
      out.term_count = terms.size();
      // The fingerprint covers exceptions as well as terms, so a correction reverted with "never
      // again" makes the last pass stale although no term changed. For a pass made under another
      // project the comparison would mean nothing, so it is skipped.
      if (out.state && out.state->project_id == *project_id)
        out.stale =
            glossary_fingerprint(terms, or_fail(load_glossary_exceptions(*pool, *project_id))) != out.state->fingerprint;
    }
    return out;
  });
}

// Whether a correction was put back.
bool revert_correction(CommandContext& ctx, Arg<"correctionId", std::int64_t> id,
                       Arg<"neverAgain", std::optional<bool>> never_again) {
  auto pool = database::command_pool(ctx);
  auto outcome = or_fail(ctx.app().runtime().run_blocking(
      [&] { return revert_correction_for_good(interface_language(ctx.app()), *pool, *id, never_again->value_or(false)); }));
  // An unknown correction yields no meeting id, so no page is told. The final false says the event
  // does not come from assigning the meeting to a project.
  if (outcome.meeting_id) emit_glossary_applied(ctx.app().events(), *outcome.meeting_id, false);
  return outcome.reverted;
}

// How many corrections were put back.
std::size_t revert_all(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = database::command_pool(ctx);
  auto count = or_fail(ctx.app().runtime().run_blocking([&] { return revert_meeting_corrections(interface_language(ctx.app()), *pool, *meeting_id); }));
  // Sent even when the count is 0, so a page showing outdated corrections still reloads.
  emit_glossary_applied(ctx.app().events(), *meeting_id, false);
  return count;
}

// ---- remembering a hand correction as a term ----

struct Remembered {
  std::string project_id;
  std::string project_name;
  std::string term_id;
  // True when the list had no term of this text before, in which case the undo deletes the term.
  bool added = false;
  // The term as it stood before the spelling was merged in; none when the term is new.
  std::optional<TermInput> previous;
};

// Used in both directions, as an answer and as an argument. Only `previous` may be missing when
// the page sends the record back; it then reads as none.
constexpr auto record_layout(std::type_identity<Remembered>) {
  using R = Remembered;
  return record<R>("RememberedCorrection", field<&R::project_id>("projectId"), field<&R::project_name>("projectName"),
                   field<&R::term_id>("termId"), field<&R::added>("added"), field<&R::previous>("previous").defaulted());
}

constexpr std::size_t max_keyword_list_name_chars = 100;

// The keyword list's row, made on first need under `default_name`; gives the name it holds.
std::string ensure_keyword_list(database::ConnectionPool& pool, std::string_view default_name) {
  // Decoded first so that the limit counts characters, not bytes, and the cut cannot split one. A
  // name of 120 Chinese characters keeps 100 of them, which is 300 bytes of UTF-8.
  auto candidate = meeting_search::decode_utf8(trim_whitespace(default_name));
  if (candidate.size() > max_keyword_list_name_chars) candidate.resize(max_keyword_list_name_chars);
  std::string name = candidate.empty() ? std::string("Keywords") : meeting_search::encode_utf8(candidate);
  auto connection = pool.acquire();
  auto now = database::now_time_stamp_seconds_z();
  // OR IGNORE leaves an existing row as it is, so a later call with another default name does not
  // rename the list, and two calls at the same time do not fail on the id.
  connection->execute("INSERT OR IGNORE INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                      std::string(keyword_project_id), name, now, now);
  // Read back because the row may be older than this call and hold another name than the one just
  // offered.
  return or_fail(load_project_name(pool, std::string(keyword_project_id))).value_or(name);
}

std::optional<std::string> active_project_id(App& app) {
  auto active = current_active_glossary(app);
  return active ? std::optional(active->project_id) : std::nullopt;
}

Remembered remember_correction(CommandContext& ctx, Arg<"from", std::string> from, Arg<"to", std::string> to,
                               Arg<"defaultName", std::string> default_name,
                               Arg<"keywordsOnly", std::optional<bool>> keywords_only) {
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    // Read once and used twice: to choose the list that takes the term, and at the end to reload
    // the same glossary even when the term went to the keyword list.
    auto active = active_project_id(ctx.app());
    auto candidate = keywords_only->value_or(false) ? std::nullopt : active;
    // Checked before anything is written, so a blank `to` fails without creating the keyword
    // list's row. The result also holds the trimmed text, which the search below needs: " Acme "
    // must find the stored "Acme".
    auto input = or_fail(validate_glossary_term(interface_language(ctx.app()), {*to, {*from}, Category::other, "", false}));
    Remembered done;
    if (candidate) {
      // The glossary in force is a snapshot, and its project may have been deleted since. Without
      // a name the project id stays empty, and the term goes to the keyword list instead.
      if (auto name = or_fail(load_project_name(*pool, *candidate))) {
        done.project_id = *candidate;
        done.project_name = *name;
      }
    }
    if (done.project_id.empty()) {
      done.project_name = ensure_keyword_list(*pool, *default_name);
      done.project_id = keyword_project_id;
    }
    // Compares exactly, letter case included, as the merge of the keyword list in
    // load_active_glossary does.
    auto find = [&](const std::vector<GlossaryTerm>& terms) {
      return std::find_if(terms.begin(), terms.end(), [&](const GlossaryTerm& term) { return term.term == input.term; });
    };
    auto before = or_fail(list_glossary_terms(*pool, done.project_id));
    // Must be taken before the add, which merges the new spelling into a term of the same text and
    // so changes the stored one.
    if (auto found = find(before); found != before.end()) done.previous = to_term_input(*found);
    or_fail(add_glossary_terms(interface_language(ctx.app()), *pool, done.project_id, {input}, "edit"));
    // The list is read a second time to learn the term's id, which a newly added term did not have
    // before.
    auto after = or_fail(list_glossary_terms(*pool, done.project_id));
    auto saved = find(after);
    if (saved == after.end()) throw CommandError(app_text(ctx.app(), "glossary.termNotFound"));
    done.term_id = saved->id;
    done.added = !done.previous;
    // Puts the new spelling in force at once. With a project active the reload merges the keyword
    // list again, so a keywords-only term takes effect too; with none active, the keyword list
    // alone is loaded.
    refresh_active_glossary(ctx.app(), *pool, active);
    return done;
  });
}

void undo_correction(CommandContext& ctx, Arg<"done", Remembered> given) {
  const Remembered& done = *given;
  auto pool = database::command_pool(ctx);
  ctx.app().runtime().run_blocking([&] {
    // A record without `previous` has nothing to restore, so its term is deleted even if `added`
    // is false.
    if (done.added || !done.previous) {
      or_fail(delete_glossary_term(*pool, done.term_id));
    } else {
      // Saved under the same id, the earlier version replaces the merged one: misheard spellings
      // "a, b" go back to "a" when "b" was the one remembered.
      or_fail(save_glossary_term(*pool, {.project_id = done.project_id,
                                         .id = done.term_id,
                                         .input = *done.previous,
                                         .source = "edit",
                                         .language = interface_language(ctx.app())}));
    }
    // Reloads the glossary in force now, not the one of done.project_id, since the user may have
    // moved to another project between the correction and its undo.
    refresh_active_glossary(ctx.app(), *pool, active_project_id(ctx.app()));
  });
}

}  // namespace

// The names are what the pages call, so renaming one here breaks its caller without a compile
// error. The argument names and types come from each handler's Arg parameters.
void register_glossary_commands(CommandTable& table) {
  table.add("glossary_list", RunMode::task, list);
  table.add("glossary_save", RunMode::task, save);
  table.add("glossary_delete", RunMode::task, remove);
  table.add("glossary_import_text", RunMode::task, import_text);
  table.add("glossary_import_terms", RunMode::task, import_terms);
  table.add("glossary_import_csv", RunMode::task, import_csv);
  table.add("glossary_export_csv", RunMode::task, export_csv);
  table.add("glossary_prepare_meeting", RunMode::task, prepare_meeting);
  table.add("glossary_reapply", RunMode::task, reapply);
  table.add("glossary_meeting_status", RunMode::task, meeting_status);
  table.add("glossary_revert_correction", RunMode::task, revert_correction);
  table.add("glossary_revert_all", RunMode::task, revert_all);
  table.add("glossary_remember_correction", RunMode::task, remember_correction);
  table.add("glossary_undo_correction", RunMode::task, undo_correction);
}

}  // namespace tovrinax::glossary
