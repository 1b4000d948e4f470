#include "transcript_editing/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "transcript_editing/text_edit.hpp"
#include "transcript_editing/trash.hpp"
#include "text/messages.hpp"

namespace tovrinax::transcript_editing {
namespace {

// Runs storage work on the library off the task threads (once the arguments are read); refusals
// and database errors reach the page as their text.
template <class F>
Json on_library(CommandContext& ctx, F&& work) {
  auto pool = database::command_pool(ctx);
  return ctx.app().runtime().run_blocking([&]() -> Json {
    try {
      return work(*pool);
    } catch (const TrashError& error) {
      throw CommandError(error.what());
    } catch (const database::DatabaseError& error) {
      throw CommandError(error.what());
    }
  });
}

Json edited(std::expected<EditedLine, std::string> result) {
  if (!result) throw CommandError(result.error());
  return nullptr;
}

// `readText` is the line's text as the page showed it: when another writer (the glossary pass, a
// speaker split, a second window) changed the line since, the edit is refused instead of
// overwriting that change.
Json edit_text(CommandContext& ctx) {
  TextEdit edit{.transcript_id = ctx.arg<std::string>("transcriptId"),
                .new_text = ctx.arg<std::string>("text"),
                .source = "user",
                .read_text = ctx.arg<std::optional<std::string>>("readText")};
  return on_library(ctx, [&](auto& pool) { return edited(edit_transcript_text(pool, ctx.app().events(), edit)); });
}

// The stored original goes back; with `readText`, only over the text the page showed.
Json revert_text(CommandContext& ctx) {
  TextEdit edit{.transcript_id = ctx.arg<std::string>("transcriptId"),
                .source = "user",
                .read_text = ctx.arg<std::optional<std::string>>("readText")};
  return on_library(ctx, [&](auto& pool) {
    {
      auto connection = pool.acquire();
      auto row = connection->query("SELECT original_text FROM transcript_edits WHERE transcript_id = ?", edit.transcript_id);
      if (!row.step()) throw CommandError(message_text("line.neverEdited"));
      edit.new_text = row.template get<std::string>(0);
    }
    return edited(edit_transcript_text(pool, ctx.app().events(), edit));
  });
}

Json edits_list(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::string>("meetingId");
  return on_library(ctx, [&](auto& pool) {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT e.transcript_id, e.original_text, e.source, e.edited_at FROM transcript_edits e "
        "JOIN transcripts t ON t.id = e.transcript_id WHERE e.meeting_id = ?",
        meeting_id);
    Json out = Json::array();
    while (row.step()) {
      out.push_back({{"transcriptId", row.template get<std::string>(0)},
                     {"originalText", row.template get<std::string>(1)},
                     {"source", row.template get<std::string>(2)},
                     {"editedAt", row.template get<std::string>(3)}});
    }
    return out;
  });
}

Json trash_segments(CommandContext& ctx) {
  auto ids = ctx.arg<std::vector<std::string>>("ids");
  return on_library(ctx, [&](auto& pool) { return Json(trash_lines(pool, ctx.app().events(), ids)); });
}

Json trash_list(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::optional<std::string>>("meetingId");
  return on_library(ctx, [&](auto& pool) {
    Json out = Json::array();
    for (const auto& item : list_trash(pool, meeting_id)) {
      out.push_back({{"id", item.id},
                     {"transcriptId", item.transcript_id},
                     {"meetingId", item.meeting_id},
                     {"meetingTitle", item.meeting_title ? Json(*item.meeting_title) : Json(nullptr)},
                     {"text", item.text},
                     {"audioStartTime", item.audio_start_time ? Json(*item.audio_start_time) : Json(nullptr)},
                     {"deletedAt", item.deleted_at}});
    }
    return out;
  });
}

Json trash_purge(CommandContext& ctx) {
  auto ids = ctx.arg<std::vector<std::int64_t>>("ids");
  return on_library(ctx, [&](auto& pool) { return Json(delete_trashed_segments(pool, ids)); });
}

Json trash_purge_old(CommandContext& ctx) {
  auto meeting_id = ctx.arg<std::optional<std::string>>("meetingId");
  auto days = ctx.arg<std::optional<std::int64_t>>("days").value_or(30);
  return on_library(ctx, [&](auto& pool) { return Json(purge_old_trash(pool, meeting_id, days)); });
}

Json trash_restore(CommandContext& ctx) {
  auto ids = ctx.arg<std::optional<std::vector<std::int64_t>>>("ids").value_or(std::vector<std::int64_t>{});
  auto transcript_ids =
      ctx.arg<std::optional<std::vector<std::string>>>("transcriptIds").value_or(std::vector<std::string>{});
  return on_library(ctx, [&](auto& pool) { return Json(restore_trashed(pool, ctx.app().events(), ids, transcript_ids)); });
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
