#include "glossary/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "glossary/csv.hpp"
#include "glossary/store.hpp"
#include "platform/dialogs.hpp"
#include "records/glossary_import.hpp"


namespace tovrinax::glossary {
namespace {

std::shared_ptr<database::ConnectionPool> glossary_db_pool(CommandContext& ctx) {
  auto state = ctx.app().state().try_get<database::AppState>();
  if (!state || !state->db_manager) throw CommandError("資料庫尚未就緒");
  return state->db_manager->pool();
}

Json list(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto pool = glossary_db_pool(ctx);
  auto terms = ctx.app().runtime().run_blocking([&] { return list_glossary_terms(*pool, project_id); });
  if (!terms) throw CommandError(terms.error());
  Json out = Json::array();
  for (const auto& term : *terms) out.push_back(to_json_value(term));
  return out;
}

Json save(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto id = ctx.arg<std::optional<std::string>>("id");
  auto input = ctx.arg<TermInput>("term");
  auto given_source = ctx.arg<std::optional<std::string>>("source");
  std::string source = given_source && (*given_source == "suggested" || *given_source == "edit") ? *given_source : "manual";
  auto pool = glossary_db_pool(ctx);
  auto saved = ctx.app().runtime().run_blocking([&] { return save_glossary_term(*pool, project_id, id, input, source); });
  if (!saved) throw CommandError(saved.error());
  return to_json_value(*saved);
}

Json remove(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = glossary_db_pool(ctx);
  auto deleted = ctx.app().runtime().run_blocking([&] { return delete_glossary_term(*pool, id); });
  if (!deleted) throw CommandError(deleted.error());
  return nullptr;
}

Json import_result(const std::expected<ImportResult, std::string>& result) {
  if (!result) throw CommandError(result.error());
  Json out = Json::object();
  out["added"] = result->added;
  out["merged"] = result->merged;
  return out;
}

Json import_text(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto text = ctx.arg<std::string>("text");
  auto pool = glossary_db_pool(ctx);
  return import_result(ctx.app().runtime().run_blocking(
      [&] { return add_glossary_terms(*pool, project_id, glossary_import_lines(text), "manual"); }));
}

Json import_terms(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto terms = ctx.arg<std::vector<TermInput>>("terms");
  auto pool = glossary_db_pool(ctx);
  return import_result(
      ctx.app().runtime().run_blocking([&] { return add_glossary_terms(*pool, project_id, terms, "suggested"); }));
}

Json import_csv(CommandContext& ctx) {
  auto project_id = ctx.arg<std::string>("projectId");
  auto chooser = ctx.state<platform::FileChooser>("file_chooser");
  // The dialog stays open as long as the user likes: it waits on the blocking pool.
  auto chosen = ctx.app().runtime().run_blocking([&] { return chooser->open_file({.filters = {{"CSV", {"csv", "txt"}}}}); });
  if (!chosen) return nullptr;
  auto pool = glossary_db_pool(ctx);
  return import_result(ctx.app().runtime().run_blocking([&] { return import_glossary_csv_file(*pool, project_id, *chosen); }));
}

}  // namespace

void register_glossary_commands(CommandTable& table) {
  table.add("glossary_list", RunMode::task, list);
  table.add("glossary_save", RunMode::task, save);
  table.add("glossary_delete", RunMode::task, remove);
  table.add("glossary_import_text", RunMode::task, import_text);
  table.add("glossary_import_terms", RunMode::task, import_terms);
  table.add("glossary_import_csv", RunMode::task, import_csv);
}

}  // namespace tovrinax::glossary
