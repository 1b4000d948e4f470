/*
 * Connects the model work to the app: a command that suggests glossary terms for a project, and a
 * Proofreader object in the app's state that other code can call without knowing the model
 * services. Both read the services and the output language at the time of each call, so changed
 * settings count from the next one.
 */
#include "glossary_llm/register.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "glossary_llm/proofreading.hpp"
#include "glossary_llm/suggestions.hpp"
#include "assistant/llm.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"

namespace tovrinax::glossary {
namespace {

std::vector<TermInput> suggest(CommandContext& ctx, Arg<"projectId", std::string> project_id) {
  auto& app = ctx.app();
  auto pool = database::library_pool(app);
  if (!pool) throw CommandError(app_text(ctx.app(), "db.notReady"));
  std::optional<std::filesystem::path> config_dir;
  if (auto folder = app.data_dir()) config_dir = *folder;
  auto services = meeting_search::llm_services(app);
  auto language = get_output_language(app);
  // The lambda borrows the locals by reference, which holds because run_blocking returns only with
  // its result.
  auto suggestions = app.runtime().run_blocking(
      [&] { return suggest_glossary_terms(interface_language(app), *pool, *project_id, config_dir, services, language); });
  if (!suggestions) throw CommandError(suggestions.error());
  return *suggestions;
}

}  // namespace

void register_glossary_llm(App& app) {
  app.commands().add("glossary_suggest", RunMode::task, suggest);
  // The handle is weak because the app's state keeps this object, and a shared one would make the
  // app hold itself alive. Once the app is gone, default services and language are used.
  app.state().manage(std::make_shared<Proofreader>(Proofreader{
      [handle = app.weak_from_this()](database::ConnectionPool& pool, const ProofreadRequest& request) {
        auto app = handle.lock();
        if (!app) return run_llm_proofreading(pool, request, {}, default_output_language);
        return run_llm_proofreading(pool, request, meeting_search::llm_services(*app), get_output_language(*app));
      }}));
}

}  // namespace tovrinax::glossary
