#include "people/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "people/changes.hpp"

namespace tovrinax::people {
namespace {

Json people_rename(CommandContext& ctx) {
  auto key = ctx.arg<std::string>("personKey");
  auto name = ctx.arg<std::string>("name");
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return rename_person(interface_language(ctx.app()), *pool, key, name); }));
  return nullptr;
}

Json people_merge(CommandContext& ctx) {
  auto from = ctx.arg<std::string>("fromKey");
  auto into = ctx.arg<std::string>("intoKey");
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return merge_people(interface_language(ctx.app()), *pool, from, into); }));
  return nullptr;
}

Json people_delete(CommandContext& ctx) {
  auto key = ctx.arg<std::string>("personKey");
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_person_voiceprint(interface_language(ctx.app()), *pool, key); }));
  return nullptr;
}

}  // namespace

void register_people_commands(CommandTable& table) {
  table.add("people_rename", RunMode::task, people_rename);
  table.add("people_merge", RunMode::task, people_merge);
  table.add("people_delete", RunMode::task, people_delete);
}

void register_people(App& app) { register_people_commands(app.commands()); }

}  // namespace tovrinax::people
