// Tags by hand: adding one to a meeting, taking one off, renaming (a taken name merges the two),
// deleting, and the lists of tags and of a tag's meetings. Each write is one transaction.
#include "classify/command_support.hpp"
#include "classify/rules.hpp"
#include "classify/store.hpp"

#include "core/app.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "text/messages.hpp"

namespace tovrinax::classify {
namespace {

// Runs `work` on one connection between an immediate begin and the commit. If `work` throws,
// commit() is skipped and store_call turns the exception into an error text. A plain return from
// `work` still commits, so callers return early only where nothing is half done. The transaction
// is declared after the connection and so ends before the connection is released.
template <class F>
void write_in_transaction(CommandContext& ctx, F&& work) {
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
      work(*connection);
      transaction.commit();
    });
  }));
}

void tag_add(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id, Arg<"name", std::string> given) {
  auto name = clean_tag_name(*given);
  // Called for its check alone: a missing database is reported ahead of an empty name.
  require_pool(ctx);
  if (name.empty()) throw CommandError(app_text(ctx.app(), "classify.tagEmpty"));
  // Carries the outcome out of the transaction. Throwing inside would make store_call present a
  // missing meeting as a storage failure.
  bool found = true;
  write_in_transaction(ctx, [&](database::Connection& connection) {
    found = connection.query("SELECT 1 FROM meetings WHERE id = ?", *meeting_id).step();
    if (!found) return;
    auto tag_id = ensure_tag(interface_language(ctx.app()), connection, name);
    connection.execute("INSERT OR IGNORE INTO meeting_tags (meeting_id, tag_id, source) VALUES (?, ?, ?)", *meeting_id,
                       tag_id, "manual");
  });
  // A meeting deleted while its page was open: trying again would not help.
  if (!found) throw CommandError(app_text(ctx.app(), "meeting.notFound"));
}

// Deleting an unknown tag succeeds and changes nothing. The links go before the tag, so none is
// left naming a deleted id.
void tag_delete(CommandContext& ctx, Arg<"name", std::string> given) {
  auto name = std::string(trim_tag_edges(*given));
  write_in_transaction(ctx, [&](database::Connection& connection) {
    auto tag_id = find_tag(connection, name);
    if (!tag_id) return;
    connection.execute("DELETE FROM meeting_tags WHERE tag_id = ?", *tag_id);
    connection.execute("DELETE FROM tags WHERE id = ?", *tag_id);
  });
}

// Gives the tag its new name or, when another tag has that name, merges into that one. An unknown
// old name is quietly ignored.
void tag_rename(CommandContext& ctx, Arg<"old", std::string> given_old, Arg<"new", std::string> given_new) {
  auto old_name = std::string(trim_tag_edges(*given_old));
  auto new_name = std::string(trim_tag_edges(*given_new));
  require_pool(ctx);
  if (new_name.empty()) throw CommandError(app_text(ctx.app(), "classify.tagNameEmpty"));
  write_in_transaction(ctx, [&](database::Connection& connection) {
    auto source = find_tag(connection, old_name);
    if (!source) return;
    // Leaving the source out of the search lets a tag change only its case: "design" to "Design"
    // finds no other tag and becomes a plain update.
    auto target = find_tag(connection, new_name, *source);
    if (!target) {
      connection.execute("UPDATE tags SET name = ? WHERE id = ?", new_name, *source);
      return;
    }
    // Copies the links to the target, each with its own source value. A meeting that has both tags
    // may already hold the pair; OR IGNORE then keeps the existing row. The old links must still
    // be there for this SELECT, so they are deleted afterwards.
    connection.execute(
        "INSERT OR IGNORE INTO meeting_tags (meeting_id, tag_id, source) SELECT meeting_id, ?, source FROM meeting_tags "
        "WHERE tag_id = ?",
        *target, *source);
    connection.execute("DELETE FROM meeting_tags WHERE tag_id = ?", *source);
    connection.execute("DELETE FROM tags WHERE id = ?", *source);
  });
}

// Takes the tag off one meeting; the tag itself stays, even if no meeting carries it any more. The
// single DELETE is atomic by itself, so no explicit transaction is opened.
void tag_remove(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id, Arg<"name", std::string> given) {
  auto name = std::string(trim_tag_edges(*given));
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      if (auto tag_id = find_tag(*connection, name))
        connection->execute("DELETE FROM meeting_tags WHERE meeting_id = ? AND tag_id = ?", *meeting_id, *tag_id);
    });
  }));
}

// A tag and how many meetings of the library carry it.
struct TagCount {
  std::string name;
  std::int64_t count = 0;
};

constexpr auto record_layout(std::type_identity<TagCount>) {
  return record<TagCount>("TagCount", field<&TagCount::name>("name"), field<&TagCount::count>("count"));
}

std::vector<TagCount> tag_list_all(CommandContext& ctx) {
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      // The deleted_at test belongs in the join: in a WHERE clause it would drop tags whose
      // meetings are all in the trash. COUNT(m.id) skips the NULLs of unmatched rows, so a tag on
      // one live and one trashed meeting counts 1, and an unused tag is listed with 0.
      auto rows = connection->query(
          "SELECT t.name, COUNT(m.id) FROM tags t\n"
          "         LEFT JOIN meeting_tags mt ON mt.tag_id = t.id\n"
          "         LEFT JOIN meetings m ON m.id = mt.meeting_id AND m.deleted_at IS NULL\n"
          "         GROUP BY t.id ORDER BY t.name");
      std::vector<TagCount> tags;
      while (rows.step()) tags.push_back({rows.get<std::string>(0), rows.get<std::int64_t>(1)});
      return tags;
    });
  }));
}

// The ids of the meetings that carry the tag.
std::vector<std::string> tag_meetings(CommandContext& ctx, Arg<"name", std::string> given) {
  auto name = std::string(trim_tag_edges(*given));
  auto pool = require_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&] {
    return store_call(interface_language(ctx.app()), [&] {
      auto connection = pool->acquire();
      std::vector<std::string> ids;
      auto tag_id = find_tag(*connection, name);
      // An unknown tag gives an empty list, not an error.
      if (!tag_id) return ids;
      auto rows = connection->query("SELECT meeting_id FROM meeting_tags WHERE tag_id = ?", *tag_id);
      while (rows.step()) ids.push_back(rows.get<std::string>(0));
      return ids;
    });
  }));
}

}  // namespace

// The handlers have internal linkage, so this table is the way to them; the strings are the names
// callers use and must stay in step with them.
void register_tag_commands(CommandTable& table) {
  table.add("tag_add", RunMode::task, tag_add);
  table.add("tag_delete", RunMode::task, tag_delete);
  table.add("tag_rename", RunMode::task, tag_rename);
  table.add("tag_remove", RunMode::task, tag_remove);
  table.add("tag_list_all", RunMode::task, tag_list_all);
  table.add("tag_meetings", RunMode::task, tag_meetings);
}

}  // namespace tovrinax::classify
