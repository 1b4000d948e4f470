#include "notes_enrichment/after_summary.hpp"

#include "bilingual/bilingual.hpp"
#include "classify/command_support.hpp"
#include "collab_local/action_items.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "export/commands.hpp"
#include "llm_swap/model_slot.hpp"
#include "llm_swap/model_swap.hpp"
#include "notes_enrichment/run.hpp"
#include "projects/project_membership.hpp"
#include "usage/commands.hpp"

#include <functional>
#include <stdexcept>

namespace tovrinax::notes_enrichment {
namespace {

constexpr std::string_view chain_log = "app_lib::copilot::enrich";

void enrich_notes(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  auto notes = load_meeting_notes(pool, meeting_id);
  bool has_text = notes && *notes && has_note_text(**notes);
  if (has_text) {
    if (auto done = run_guarded_notes_enrichment(app, pool, meeting_id, true); !done)
      LOG_WARN(enrich_log, "Notes enrichment failed for meeting {}: {}", meeting_id, done.error());
    return;
  }
  if (auto removed = delete_notes_enrichment(pool, meeting_id); !removed) {
    LOG_WARN(enrich_log, "Removing old notes enrichment failed: {}", removed.error());
    return;
  }
  emit_notes_enrich_updated(app, meeting_id);
}

// The summary's to-do lines join the user's action items without a press of "Import from summary";
// lines the meeting already has (also done ones) are not added twice.
void summary_action_items(const App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  auto added = collab_local::import_action_items_from_summary(interface_language(app), pool, meeting_id);
  if (!added) throw std::runtime_error(added.error());
  if (*added > 0) LOG_INFO(chain_log, "{} action item(s) taken from the summary of meeting {}", *added, meeting_id);
}

void automatic_tags(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  if (auto tagged = classify::automatic_tags(app, pool, meeting_id); !tagged)
    LOG_WARN("app_lib::classify", "auto tags failed: {}", tagged.error());
}

// One step: whatever it throws ends that step alone, and its outcome goes to the log.
void run_step(std::string_view name, const std::string& meeting_id, const std::function<void()>& step) {
  try {
    step();
    LOG_INFO(chain_log, "After-summary step {} finished for meeting {}", name, meeting_id);
  } catch (const std::exception& error) {
    LOG_WARN(chain_log, "After-summary step {} failed for meeting {}: {}", name, meeting_id, error.what());
  } catch (...) {
    LOG_WARN(chain_log, "After-summary step {} failed for meeting {}: unknown error", name, meeting_id);
  }
}

}  // namespace

void run_after_summary_tasks(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  // The model calls of a step are the meeting's usage, as the summary's are.
  auto booked = [&](std::string_view task, const std::function<void()>& step) {
    return [&pool, &meeting_id, task, step] { usage::book_model_calls(pool, meeting_id, task, step); };
  };
  run_step("action items", meeting_id, [&] { summary_action_items(app, pool, meeting_id); });
  run_step("notes enrichment", meeting_id, booked("notesEnrichment", [&] { enrich_notes(app, pool, meeting_id); }));
  run_step("title", meeting_id, booked("title", [&] { classify::automatic_title(app, pool, meeting_id); }));
  run_step("summary translation", meeting_id,
           booked("summaryTranslation", [&] { bilingual::auto_translate_summary(app, pool, meeting_id); }));
  run_step("tags", meeting_id, booked("tags", [&] { automatic_tags(app, pool, meeting_id); }));
  run_step("Obsidian export", meeting_id, [&] { export_docs::auto_export_to_obsidian(app, pool, meeting_id); });
  run_step("project update", meeting_id, [&] { spawn_project_update_for_meeting(app, meeting_id); });
  run_step("model keep-alive", meeting_id, [&] { llm_swap::rearm_model_keepalive_timer(app); });
}

void spawn_notes_enrichment(App& app, std::string meeting_id) {
  spawn_with_library(app, [meeting_id = std::move(meeting_id)](App& app, database::ConnectionPool& pool) {
    llm_swap::run_summary_in_slot(app, [&] { run_after_summary_tasks(app, pool, meeting_id); });
  });
}

}  // namespace tovrinax::notes_enrichment
