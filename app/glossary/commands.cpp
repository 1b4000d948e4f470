#include "glossary/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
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
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::glossary {
namespace {

Json list(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto pool = database::command_pool(ctx);
  auto terms = or_fail(ctx.app().runtime().run_blocking([&] { return list_glossary_terms(*pool, project_id); }));
  Json out = Json::array();
  for (const auto& term : terms) out.push_back(to_json_value(term));
  return out;
}

Json save(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto id = ctx.arg<std::optional<std::string>>("id");
  auto input = ctx.arg<TermInput>("term");
  auto given_source = ctx.arg<std::optional<std::string>>("source");
  std::string source = given_source && (*given_source == "suggested" || *given_source == "edit") ? *given_source : "manual";
  auto pool = database::command_pool(ctx);
  auto saved = or_fail(
      ctx.app().runtime().run_blocking([&] {
        return save_glossary_term(*pool, {.project_id = project_id, .id = id, .input = input, .source = source});
      }));
  return to_json_value(saved);
}

Json remove(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_glossary_term(*pool, id); }));
  return nullptr;
}

Json import_result(std::expected<ImportResult, std::string> result) {
  auto done = or_fail(std::move(result));
  Json out = Json::object();
  out["added"] = done.added;
  out["merged"] = done.merged;
  return out;
}

Json import_text(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto text = ctx.arg<std::string>("text");
  auto pool = database::command_pool(ctx);
  return import_result(ctx.app().runtime().run_blocking(
      [&] { return add_glossary_terms(*pool, project_id, glossary_import_lines(text), "manual"); }));
}

Json import_terms(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto terms = ctx.arg<std::vector<TermInput>>("terms");
  auto pool = database::command_pool(ctx);
  return import_result(
      ctx.app().runtime().run_blocking([&] { return add_glossary_terms(*pool, project_id, terms, "suggested"); }));
}

Json import_csv(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto chooser = ctx.state<platform::FileChooser>("file_chooser");
  // The dialog stays open as long as the user likes: it waits on the blocking pool.
  auto chosen = ctx.app().runtime().run_blocking([&] { return chooser->open_file(
        {.title = lookup_message_current_language("fileDialog.glossaryImport"), .filters = {{"CSV", {"csv", "txt"}}}}); });
  if (!chosen) return nullptr;
  auto pool = database::command_pool(ctx);
  return import_result(ctx.app().runtime().run_blocking([&] { return import_glossary_csv_file(*pool, project_id, *chosen); }));
}

Json export_csv(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto file_name = ctx.arg<std::optional<std::string>>("fileName");
  auto pool = database::command_pool(ctx);
  auto terms = or_fail(ctx.app().runtime().run_blocking([&] { return list_glossary_terms(*pool, project_id); }));
  std::vector<TermInput> inputs;
  for (const auto& term : terms) inputs.push_back(to_term_input(term));
  auto content = build_glossary_csv(inputs, current_interface_language());
  auto chooser = ctx.state<platform::FileChooser>("file_chooser");
  auto chosen = ctx.app().runtime().run_blocking([&] {
    return chooser->open_file({.title = lookup_message_current_language("fileDialog.glossaryExport"),
                               .filters = {{"CSV", {"csv"}}},
                               .save = true,
                               .suggested_name = file_name.value_or(message_text("glossary.fileName"))});
  });
  if (!chosen) return nullptr;
  // The user's file is replaced whole or not at all, with the permissions the user's umask gives.
  auto written = ctx.app().runtime().run_blocking([&] {
    return platform::write_file_atomic(*chosen, content, platform::user_file_permissions());
  });
  if (!written) throw CommandError(lookup_message_current_language("glossary.writeFailed", {{"error", written.error()}}));
  return utf8_lossy(chosen->string());
}

// ---- a meeting's glossary pass and its corrections ----

Json state_or_null(const std::optional<GlossaryMeetingState>& state) { return state ? to_json(*state) : Json(nullptr); }

Json prepare_meeting(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto& app = ctx.app();
  return state_or_null(app.runtime().run_blocking([&] { return apply_glossary_before_summary(app, meeting_id); }));
}

Json reapply(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  database::command_pool(ctx);
  spawn_glossary_reapply(ctx.app(), meeting_id);
  return nullptr;
}

Json meeting_status(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    auto project_id = or_fail(tovrinax::find_meeting_project(*pool, meeting_id));
    auto state = or_fail(load_glossary_meeting_state(*pool, meeting_id));
    auto corrections = or_fail(list_active_corrections(*pool, meeting_id));
    Json out = Json::object();
    out["projectId"] = project_id ? Json(*project_id) : Json(nullptr);
    out["projectName"] = nullptr;
    out["termCount"] = 0;
    bool stale = false;
    if (project_id) {
      if (auto project = or_fail(projects::load_project(*pool, *project_id))) out["projectName"] = project->name;
      auto terms = or_fail(list_glossary_terms(*pool, *project_id));
      out["termCount"] = terms.size();
      if (state && state->project_id == *project_id)
        stale = glossary_fingerprint(terms, or_fail(load_glossary_exceptions(*pool, *project_id))) != state->fingerprint;
    }
    out["state"] = state_or_null(state);
    out["stale"] = stale;
    out["corrections"] = Json::array();
    for (const auto& correction : corrections) out["corrections"].push_back(to_json(correction));
    return out;
  });
}

Json revert_correction(CommandContext& ctx) {
  auto id = ctx.arg<std::int64_t>("correctionId");
  bool never_again = ctx.arg<std::optional<bool>>("neverAgain").value_or(false);
  auto pool = database::command_pool(ctx);
  auto outcome = or_fail(ctx.app().runtime().run_blocking([&] { return revert_correction_for_good(*pool, id, never_again); }));
  if (outcome.meeting_id) emit_glossary_applied(ctx.app().events(), *outcome.meeting_id, false);
  return outcome.reverted;
}

Json revert_all(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  auto pool = database::command_pool(ctx);
  auto count = or_fail(ctx.app().runtime().run_blocking([&] { return revert_meeting_corrections(*pool, meeting_id); }));
  emit_glossary_applied(ctx.app().events(), meeting_id, false);
  return count;
}

// ---- remembering a hand correction as a term ----

struct Remembered {
  std::string project_id;
  std::string project_name;
  std::string term_id;
  bool added = false;
  std::optional<TermInput> previous;
};

constexpr auto record_layout(std::type_identity<Remembered>) {
  using R = Remembered;
  return record<R>("Remembered", field<&R::project_id>("projectId"), field<&R::project_name>("projectName"),
                   field<&R::term_id>("termId"), field<&R::added>("added"), field<&R::previous>("previous").defaulted());
}

constexpr std::size_t max_keyword_list_name_chars = 100;

// The keyword list's row, made on first need under `default_name`; gives the name it holds.
std::string ensure_keyword_list(database::ConnectionPool& pool, std::string_view default_name) {
  auto candidate = meeting_search::decode_utf8(trim_whitespace(default_name));
  if (candidate.size() > max_keyword_list_name_chars) candidate.resize(max_keyword_list_name_chars);
  std::string name = candidate.empty() ? std::string("Keywords") : meeting_search::encode_utf8(candidate);
  auto connection = pool.acquire();
  auto now = database::now_time_stamp_seconds_z();
  connection->execute("INSERT OR IGNORE INTO projects (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                      std::string(keyword_project_id), name, now, now);
  return or_fail(load_project_name(pool, std::string(keyword_project_id))).value_or(name);
}

std::optional<std::string> active_project_id() {
  auto active = current_active_glossary();
  return active ? std::optional(active->project_id) : std::nullopt;
}

Json remember_correction(CommandContext& ctx) {
  auto from = ctx.arg<std::string>("from");
  auto to = ctx.arg<std::string>("to");
  auto default_name = ctx.arg<std::string>("defaultName");
  bool keywords_only = ctx.arg<std::optional<bool>>("keywordsOnly").value_or(false);
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    auto active = active_project_id();
    auto candidate = keywords_only ? std::nullopt : active;
    auto input = or_fail(validate_glossary_term({to, {from}, Category::other, "", false}));
    Remembered done;
    if (candidate) {
      if (auto name = or_fail(load_project_name(*pool, *candidate))) {
        done.project_id = *candidate;
        done.project_name = *name;
      }
    }
    if (done.project_id.empty()) {
      done.project_name = ensure_keyword_list(*pool, default_name);
      done.project_id = keyword_project_id;
    }
    auto find = [&](const std::vector<GlossaryTerm>& terms) {
      return std::find_if(terms.begin(), terms.end(), [&](const GlossaryTerm& term) { return term.term == input.term; });
    };
    auto before = or_fail(list_glossary_terms(*pool, done.project_id));
    if (auto found = find(before); found != before.end()) done.previous = to_term_input(*found);
    or_fail(add_glossary_terms(*pool, done.project_id, {input}, "edit"));
    auto after = or_fail(list_glossary_terms(*pool, done.project_id));
    auto saved = find(after);
    if (saved == after.end()) throw CommandError(message_text("glossary.termNotFound"));
    done.term_id = saved->id;
    done.added = !done.previous;
    refresh_active_glossary(*pool, active);
    Json out = to_json_value(done);
    out["previous"] = done.previous ? to_json_value(*done.previous) : Json(nullptr);
    return out;
  });
}

Json undo_correction(CommandContext& ctx) {
  auto done = ctx.arg<Remembered>("done");
  auto pool = database::command_pool(ctx);
  ctx.app().runtime().run_blocking([&] {
    if (done.added || !done.previous) {
      or_fail(delete_glossary_term(*pool, done.term_id));
    } else {
      or_fail(save_glossary_term(*pool, {.project_id = done.project_id,
                                         .id = done.term_id,
                                         .input = *done.previous,
                                         .source = "edit"}));
    }
    refresh_active_glossary(*pool, active_project_id());
  });
  return nullptr;
}

}  // namespace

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
