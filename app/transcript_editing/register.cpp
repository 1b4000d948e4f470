#include "transcript_editing/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "transcript_editing/text_edit.hpp"
#include "transcript_editing/trash.hpp"
#include "text/messages.hpp"

namespace tovrinax::transcript_editing {
namespace {

// Runs storage work on the library off the task threads; refusals and database errors reach the
// page as their text.
template <class F>
auto on_library(CommandContext& ctx, F&& work) {
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&] {
    try {
      return work(*pool);
    } catch (const TrashError& error) {
      throw CommandError(error.what());
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    }
  });
}

void edited(std::expected<EditedLine, std::string> result) {
  if (!result) throw CommandError(result.error());
}

// `readText` is the line's text as the page showed it: when another writer (the glossary pass, a
// speaker split, a second window) changed the line since, the edit is refused instead of
// overwriting that change.
void edit_text(CommandContext& ctx, Arg<"transcriptId", std::string> transcript_id, Arg<"text", std::string> text,
               Arg<"readText", std::optional<std::string>> read_text) {
  TextEdit edit{.transcript_id = *transcript_id, .new_text = *text, .source = "user", .read_text = *read_text,
                .language = interface_language(ctx.app())};
  on_library(ctx, [&](auto& pool) { edited(edit_transcript_text(pool, ctx.app().events(), edit)); });
}

// The stored original goes back; with `readText`, only over the text the page showed.
void revert_text(CommandContext& ctx, Arg<"transcriptId", std::string> transcript_id,
                 Arg<"readText", std::optional<std::string>> read_text) {
  TextEdit edit{.transcript_id = *transcript_id, .source = "user", .read_text = *read_text,
                .language = interface_language(ctx.app())};
  on_library(ctx, [&](auto& pool) {
    {
      auto connection = pool.acquire();
      auto row = connection->query("SELECT original_text FROM transcript_edits WHERE transcript_id = ?", edit.transcript_id);
      if (!row.step()) throw CommandError(app_text(ctx.app(), "line.neverEdited"));
      edit.new_text = row.template get<std::string>(0);
    }
    edited(edit_transcript_text(pool, ctx.app().events(), edit));
  });
}

// A line's text before its first edit.
struct LineEdit {
  std::string transcript_id;
  std::string original_text;
  std::string source;
  std::string edited_at;
};

constexpr auto record_layout(std::type_identity<LineEdit>) {
  using E = LineEdit;
  return record<E>("TranscriptEdit", field<&E::transcript_id>("transcriptId"), field<&E::original_text>("originalText"),
                   field<&E::source>("source"), field<&E::edited_at>("editedAt"));
}

std::vector<LineEdit> edits_list(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  return on_library(ctx, [&](auto& pool) {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT e.transcript_id, e.original_text, e.source, e.edited_at FROM transcript_edits e "
        "JOIN transcripts t ON t.id = e.transcript_id WHERE e.meeting_id = ?",
        *meeting_id);
    std::vector<LineEdit> out;
    while (row.step())
      out.push_back({row.template get<std::string>(0), row.template get<std::string>(1),
                     row.template get<std::string>(2), row.template get<std::string>(3)});
    return out;
  });
}

// How many lines went to the trash.
// A line that an earlier version's import left out of step with the text index is trashed all the
// same: the index is set aside and built again.
std::int64_t trash_segments(CommandContext& ctx, Arg<"ids", std::vector<std::string>> ids) {
  return on_library(ctx, [&](auto& pool) {
    return database::write_past_out_of_step_indexes(pool, [&] { database::resume_index_build(ctx.app()); },
                                                    [&] { return trash_lines(pool, ctx.app().events(), *ids); });
  });
}

std::vector<TrashItem> trash_list(CommandContext& ctx, Arg<"meetingId", std::optional<std::string>> meeting_id) {
  return on_library(ctx, [&](auto& pool) { return list_trash(pool, *meeting_id); });
}

std::int64_t trash_purge(CommandContext& ctx, Arg<"ids", std::vector<std::int64_t>> ids) {
  return on_library(ctx, [&](auto& pool) { return delete_trashed_segments(pool, *ids); });
}

std::int64_t trash_purge_old(CommandContext& ctx, Arg<"meetingId", std::optional<std::string>> meeting_id,
                             Arg<"days", std::optional<std::int64_t>> days) {
  return on_library(ctx, [&](auto& pool) { return purge_old_trash(interface_language(ctx.app()), pool, *meeting_id, days->value_or(30)); });
}

// How many lines came back.
std::int64_t trash_restore(CommandContext& ctx, Arg<"ids", std::optional<std::vector<std::int64_t>>> ids,
                           Arg<"transcriptIds", std::optional<std::vector<std::string>>> transcript_ids) {
  return on_library(ctx, [&](auto& pool) {
    return restore_trashed(interface_language(ctx.app()), pool, ctx.app().events(), ids->value_or(std::vector<std::int64_t>{}),
                           transcript_ids->value_or(std::vector<std::string>{}));
  });
}

}  // namespace

void register_transcript_editing(App& app) {
  auto& table = app.commands();
  table.add("transcript_edit_text", RunMode::task, edit_text);
  table.add("transcript_revert_text", RunMode::task, revert_text);
  table.add("transcript_edits_list", RunMode::task, edits_list);
  table.add("transcript_trash_segments", RunMode::task, trash_segments);
  table.add("transcript_trash_list", RunMode::task, trash_list);
  table.add("transcript_trash_purge", RunMode::task, trash_purge);
  table.add("transcript_trash_purge_old", RunMode::task, trash_purge_old);
  table.add("transcript_trash_restore", RunMode::task, trash_restore);
}

}  // namespace tovrinax::transcript_editing
