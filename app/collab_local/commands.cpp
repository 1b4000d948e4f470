/*
 * Passes the requests of the pages for ask threads, action items, bookmarks and clips on to the
 * functions that do the work. Each handler first takes the database pool on its own thread, then
 * hands the call to `blocking`, and `or_fail` turns the returned error text into the command's
 * failure. The handlers keep no state between calls; the interface language is read inside the
 * work, so an error is worded in the language in force at that moment.
 * `register_collab_local_commands` ties the handlers to the names under which they are called.
 */
#include "collab_local/commands.hpp"

#include "ask/answer_json.hpp"
#include "audio/ffmpeg.hpp"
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

// Runs blocking database work of a command on the blocking pool.
template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  // The handlers pass lambdas that capture their locals by reference (pool, arguments, services),
  // so a handler must not return before its work is over.
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

// Gathers what an answer needs from the app here, so that `collab_ask` gets only a pool, a request
// and a function that answers.
CollabAskResult collab_ask_command(CommandContext& ctx, Arg<"question", std::string> question,
                                   Arg<"threadId", std::optional<std::string>> thread_id,
                                   Arg<"meetingId", std::optional<std::string>> meeting_id,
                                   Arg<"filters", std::optional<meeting_search::SearchFilters>> filters) {
  // Filters that were not given become a default `SearchFilters`, so the request holds a filter
  // value in either case; the thread and meeting ids stay optional.
  CollabAskRequest request{*question, *thread_id, *meeting_id, filters->value_or(meeting_search::SearchFilters{})};
  auto pool = require_pool(ctx);
  std::optional<std::filesystem::path> config_dir;
  // Without a data folder `config_dir` stays empty and the question still goes on.
  if (auto folder = ctx.app().data_dir()) config_dir = *folder;
  auto services = meeting_search::llm_services(ctx.app());
  // Binds the folder, the pool and the services to the question call, leaving `collab_ask` to
  // supply the text, the filters and the user's own words. It captures by reference and is valid
  // only while this handler runs.
  auto answer_question = [&](std::string_view text, const meeting_search::SearchFilters& search, std::string_view own_words) {
    return meeting_search::ask_meetings(config_dir, *pool, services, text, search, own_words);
  };
  return or_fail(blocking(ctx, [&] { return collab_ask(interface_language(ctx.app()), *pool, request, answer_question); }));
}

std::vector<AskMessage> ask_thread_messages_command(CommandContext& ctx, Arg<"threadId", std::string> id) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return list_ask_messages(interface_language(ctx.app()), *pool, *id); }));
}

void ask_thread_delete_command(CommandContext& ctx, Arg<"threadId", std::string> id) {
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_ask_thread(interface_language(ctx.app()), *pool, *id); }));
}

std::vector<AskThread> ask_threads_list_command(CommandContext& ctx, Arg<"meetingId", std::optional<std::string>> meeting) {
  auto pool = require_pool(ctx);
  // A missing meeting id is passed on as none, not as an empty string; the same holds for both
  // filters of the action item list.
  return or_fail(blocking(ctx, [&] { return list_ask_threads(interface_language(ctx.app()), *pool, *meeting); }));
}

// The new item's id.
std::string action_item_add_command(CommandContext& ctx, Arg<"item", NewActionItem> item) {
  auto pool = require_pool(ctx);
  // The fixed "manual" sets items added by hand apart from those the summary import gives; the
  // caller has no argument to change it.
  return or_fail(blocking(ctx, [&] { return insert_action_item(interface_language(ctx.app()), *pool, *item, "manual"); }));
}

// How many items the summary gave.
std::int64_t action_items_import_command(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return import_action_items_from_summary(interface_language(ctx.app()), *pool, *meeting); }));
}

std::vector<ActionItem> action_items_list_command(CommandContext& ctx, Arg<"meetingId", std::optional<std::string>> meeting,
                                                  Arg<"status", std::optional<std::string>> status) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return list_action_items(interface_language(ctx.app()), *pool, *meeting, *status); }));
}

void action_item_update_command(CommandContext& ctx, Arg<"id", std::string> id, Arg<"patch", ActionItemPatch> patch) {
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return update_action_item(interface_language(ctx.app()), *pool, *id, *patch); }));
}

void action_item_delete_command(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_action_item(interface_language(ctx.app()), *pool, *id); }));
}

Bookmark bookmark_add_command(CommandContext& ctx, Arg<"bookmark", NewBookmark> bookmark) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return add_bookmark(interface_language(ctx.app()), *pool, *bookmark); }));
}

void bookmark_delete_command(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_bookmark(interface_language(ctx.app()), *pool, *id); }));
}

std::vector<Bookmark> bookmarks_list_command(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return list_bookmarks(interface_language(ctx.app()), *pool, *meeting); }));
}

Clip clip_create_command(CommandContext& ctx, Arg<"clip", NewClip> clip) {
  auto pool = require_pool(ctx);
  // FFmpeg is located inside the work, and `create_clip` waits for the cut, so this command can
  // hold its thread on the blocking pool far longer than a plain database call.
  return or_fail(blocking(ctx, [&] { return create_clip(interface_language(ctx.app()), *audio::ffmpeg_location(ctx.app()), *pool, *clip); }));
}

std::vector<Clip> clips_list_command(CommandContext& ctx, Arg<"meetingId", std::string> meeting) {
  auto pool = require_pool(ctx);
  return or_fail(blocking(ctx, [&] { return list_clips(interface_language(ctx.app()), *pool, *meeting); }));
}

void clip_delete_command(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = require_pool(ctx);
  or_fail(blocking(ctx, [&] { return delete_clip(interface_language(ctx.app()), *pool, *id); }));
}

void clip_reveal_command(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = require_pool(ctx);
  // Fetched before the work starts and kept in a local, like the pool, because `reveal_clip` takes
  // the opener by reference.
  auto opener = ctx.state<platform::Opener>("opener");
  or_fail(blocking(ctx, [&] { return reveal_clip(interface_language(ctx.app()), *pool, *id, *opener); }));
}

}  // namespace

// The strings here and the keys in the `Arg` types are what callers use, so renaming one breaks
// them while the code still compiles. Handler names are free to differ:
// `action_items_import_from_summary` runs `action_items_import_command`.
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
