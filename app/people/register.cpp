#include "people/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "people/changes.hpp"

#include <initializer_list>
#include <string_view>

namespace tovrinax::people {
namespace {

// A person renamed, merged or without voiceprint is told to every open window, whose people pages
// read the people again, or another window would go on showing the old name; with the keys that
// moved, so that a window showing a person by the old key follows it to the new.
void tell_people_changed(CommandContext& ctx, std::initializer_list<std::string_view> before = {},
                         std::string_view after = {}) {
  PeopleChange change;
  for (auto key : before)
    if (key != after) change.moved.push_back({std::string(key), std::string(after)});
  ctx.app().events().emit<"people-changed">(std::move(change));
}

void people_rename(CommandContext& ctx, Arg<"personKey", std::string> key, Arg<"name", std::string> name) {
  auto pool = database::command_pool(ctx);
  auto after = or_fail(ctx.app().runtime().run_blocking([&] { return rename_person(interface_language(ctx.app()), *pool, *key, *name); }));
  tell_people_changed(ctx, {*key}, after);
}

void people_merge(CommandContext& ctx, Arg<"fromKey", std::string> from, Arg<"intoKey", std::string> into) {
  auto pool = database::command_pool(ctx);
  auto after = or_fail(ctx.app().runtime().run_blocking([&] { return merge_people(interface_language(ctx.app()), *pool, *from, *into); }));
  tell_people_changed(ctx, {*from, *into}, after);
}

void people_delete(CommandContext& ctx, Arg<"personKey", std::string> key) {
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_person_voiceprint(interface_language(ctx.app()), *pool, *key); }));
  tell_people_changed(ctx);
}

}  // namespace

void register_people_commands(CommandTable& table) {
  table.add("people_rename", RunMode::task, people_rename);
  table.add("people_merge", RunMode::task, people_merge);
  table.add("people_delete", RunMode::task, people_delete);
}

void register_people(App& app) { register_people_commands(app.commands()); }

}  // namespace tovrinax::people
