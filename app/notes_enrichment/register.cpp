#include "notes_enrichment/register.hpp"

#include "core/app.hpp"
#include "notes_enrichment/after_summary.hpp"
#include "notes_enrichment/commands.hpp"
#include "summary_service/service.hpp"

namespace tovrinax::notes_enrichment {

void register_notes_enrichment(App& app) {
  register_notes_enrichment_commands(app.commands());
  summary::set_after_summary_tasks(spawn_notes_enrichment);
}

}  // namespace tovrinax::notes_enrichment
