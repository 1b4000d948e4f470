/*
 * Hooks note enrichment into the App: its commands, the task to run after a summary, and a start
 * hook that resumes interrupted tasks at the stage with a database.
 */
#include "notes_enrichment/register.hpp"

#include "core/app.hpp"
#include "notes_enrichment/after_summary.hpp"
#include "notes_enrichment/commands.hpp"
#include "summary_service/service.hpp"

namespace tovrinax::notes_enrichment {

void register_notes_enrichment(App& app) {
  register_notes_enrichment_commands(app.commands());
  app.state().manage(std::make_shared<summary::AfterSummaryTasks>(summary::AfterSummaryTasks{spawn_notes_enrichment}));
  app.on_start(StartStage::with_database, [](App& started) { resume_cut_off_after_summary_tasks(started); });
}

}  // namespace tovrinax::notes_enrichment
