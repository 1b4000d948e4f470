#include "collab_local/commands.hpp"

#include "ask/answer_json.hpp"
#include "collab_local/action_items.hpp"
#include "collab_local/ask_threads.hpp"
#include "collab_local/bookmarks.hpp"
#include "collab_local/clips.hpp"
#include "collab_local/common.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/dialogs.hpp"

namespace tovrinax::collab_local {
namespace {

template <class T>
Json list_json(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(to_json_value(value));
  return out;
}

// Runs blocking database work of a command on the blocking pool.
template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

Json collab_ask_command(CommandContext& ctx) {
  CollabAskRequest request{ctx.arg<std::string>("question"), ctx.arg<std::optional<std::string>>("threadId"),
                           ctx.arg<std::optional<std::string>>("meetingId"), meeting_search::read_filters(ctx)};
  auto pool = require_pool(ctx);
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = ctx.app().data_dir()) config_dir = *folder;
  auto services = meeting_search::llm_services(ctx.app());
  auto answer_question = [&](std::string_view text, const meeting_search::SearchFilters& filters) {
    return meeting_search::ask_meetings(config_dir, *pool, services, text, filters);
  };
  auto result = or_fail(blocking(ctx, [&] { return collab_ask(*pool, request, answer_question); }));
  Json out = Json::object();
  out["threadId"] = result.thread_id;
  out["answer"] = meeting_search::answer_json(result.answer);
  return out;
}

Json ask_thread_messages_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("threadId");
  auto pool = require_pool(ctx);
  return list_json(or_fail(blocking(ctx, [&] { return list_ask_messages(*pool, id); })));
}

Json ask_thread_delete_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("threadId");
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_ask_thread(*pool, id); }));
  return nullptr;
}

Json ask_threads_list_command(CommandContext& ctx) {
  auto meeting = ctx.arg<std::optional<std::string>>("meetingId");
  auto pool = require_pool(ctx);
  return list_json(or_fail(blocking(ctx, [&] { return list_ask_threads(*pool, meeting); })));
}

Json action_item_add_command(CommandContext& ctx) {
  auto item = ctx.arg<NewActionItem>("item");
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return insert_action_item(*pool, item, "manual"); }));
}

Json action_items_import_command(CommandContext& ctx) {
  auto meeting = ctx.arg<std::string>("meetingId");
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return import_action_items_from_summary(*pool, meeting); }));
}

Json action_items_list_command(CommandContext& ctx) {
  auto meeting = ctx.arg<std::optional<std::string>>("meetingId");
  auto status = ctx.arg<std::optional<std::string>>("status");
  auto pool = require_pool(ctx);
  return list_json(or_fail(blocking(ctx, [&] { return list_action_items(*pool, meeting, status); })));
}

Json action_item_update_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto patch = ctx.arg<ActionItemPatch>("patch");
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return update_action_item(*pool, id, patch); }));
  return nullptr;
}

Json action_item_delete_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_action_item(*pool, id); }));
  return nullptr;
}

Json bookmark_add_command(CommandContext& ctx) {
  auto bookmark = ctx.arg<NewBookmark>("bookmark");
  auto pool = require_pool(ctx);
  return to_json_value(or_fail(blocking(ctx, [&] { return add_bookmark(*pool, bookmark); })));
}

Json bookmark_delete_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_bookmark(*pool, id); }));
  return nullptr;
}

Json bookmarks_list_command(CommandContext& ctx) {
  auto meeting = ctx.arg<std::string>("meetingId");
  auto pool = require_pool(ctx);
  return list_json(or_fail(blocking(ctx, [&] { return list_bookmarks(*pool, meeting); })));
}

Json clip_create_command(CommandContext& ctx) {
  auto clip = ctx.arg<NewClip>("clip");
  auto pool = require_pool(ctx);
  return to_json_value(or_fail(blocking(ctx, [&] { return create_clip(*pool, clip); })));
}

Json clips_list_command(CommandContext& ctx) {
  auto meeting = ctx.arg<std::string>("meetingId");
  auto pool = require_pool(ctx);
  return list_json(or_fail(blocking(ctx, [&] { return list_clips(*pool, meeting); })));
}

Json clip_delete_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_clip(*pool, id); }));
  return nullptr;
}

Json clip_reveal_command(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = require_pool(ctx);
  auto opener = ctx.state<platform::Opener>("opener");
  or_fail(blocking(ctx, [&] { return reveal_clip(*pool, id, *opener); }));
  return nullptr;
}

}  // namespace

void register_collab_local_commands(CommandTable& table) {
  table.add("collab_ask", RunMode::task, collab_ask_command);
  table.add("ask_thread_messages", RunMode::task, ask_thread_messages_command);
  table.add("ask_thread_delete", RunMode::task, ask_thread_delete_command);
  table.add("ask_threads_list", RunMode::task, ask_threads_list_command);
  table.add("action_item_add", RunMode::task, action_item_add_command);
  table.add("action_items_import_from_summary", RunMode::task, action_items_import_command);
  table.add("action_items_list", RunMode::task, action_items_list_command);
  table.add("action_item_update", RunMode::task, action_item_update_command);
  table.add("action_item_delete", RunMode::task, action_item_delete_command);
  table.add("bookmark_add", RunMode::task, bookmark_add_command);
  table.add("bookmark_delete", RunMode::task, bookmark_delete_command);
  table.add("bookmarks_list", RunMode::task, bookmarks_list_command);
  table.add("clip_create", RunMode::task, clip_create_command);
  table.add("clips_list", RunMode::task, clips_list_command);
  table.add("clip_delete", RunMode::task, clip_delete_command);
  table.add("clip_reveal", RunMode::task, clip_reveal_command);
}

}  // namespace tovrinax::collab_local
