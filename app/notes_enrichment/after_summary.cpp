#include "notes_enrichment/after_summary.hpp"

#include "bilingual/bilingual.hpp"
#include "classify/command_support.hpp"
#include "collab_local/action_items.hpp"
#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "export/commands.hpp"
#include "llm_swap/model_slot.hpp"
#include "llm_swap/model_swap.hpp"
#include "notes_enrichment/run.hpp"
#include "notes_enrichment/store.hpp"
#include "platform/paths.hpp"
#include "projects/project_membership.hpp"
#include "records/json.hpp"
#include "usage/commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tovrinax::notes_enrichment {
namespace {

constexpr std::string_view chain_log = "app_lib::copilot::enrich";

void enrich_notes(App& app, database::ConnectionPool& pool, const std::string& meeting_id, bool resumed) {
  auto notes = load_meeting_notes(pool, meeting_id);
  bool has_text = notes && *notes && has_note_text(**notes);
  // A chain run again after the end of the program leaves the enrichment the cut-off chain made or
  // began: finished, it stands; interrupted, its page says so and its retry asks the lines left.
  if (resumed) {
    auto earlier = load_enrichment_status_row(pool, meeting_id);
    if (earlier && *earlier) {
      LOG_INFO(enrich_log, "Notes enrichment of meeting {} kept as the cut-off chain left it", meeting_id);
      return;
    }
  }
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

// A chain under way leaves a note in the data folder, one file a meeting, taken away when the
// chain ends: a chain that a quit or a crash cut off (after the summary was stored, before its
// title, translation, tags, export or project update) leaves its note, and the next start runs
// the chain again for that meeting. Each step may run again: none of them adds twice.
constexpr std::string_view chain_notes_folder = "after-summary-work";
// A chain that was cut off at this many starts in a row is given up, so that work that ends the
// program cannot end every start.
constexpr int most_starts = 3;

// The chains of each meeting under way in this run: the note goes when the last of them ends.
struct ChainsUnderWay {
  std::mutex mutex;
  std::map<std::string, int> running;
};

std::optional<std::filesystem::path> chain_notes(App& app) {
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  return *data / chain_notes_folder;
}

// The note's file name: the meeting id, every byte outside letters, digits, "-" and "_" written
// as %XX, so that no id reaches outside the folder.
std::string note_file_name(std::string_view meeting_id) {
  std::string name;
  for (unsigned char c : meeting_id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name.push_back(static_cast<char>(c));
    else
      name += fmt::format("%{:02X}", c);
  }
  return name + ".json";
}

void write_chain_note(App& app, const std::string& meeting_id, int starts) {
  auto folder = chain_notes(app);
  if (!folder) return;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  auto written = write_file_kept(*folder / note_file_name(meeting_id),
                                 write_json(Json{{"meetingId", meeting_id}, {"starts", starts}}));
  if (!written)
    LOG_WARN(chain_log, "The note of the after-summary work of meeting {} was not written; a quit now ends it for good: {}",
             meeting_id, written.error());
}

void chain_began(App& app, const std::string& meeting_id) {
  auto chains = app.state().get_or_make<ChainsUnderWay>();
  std::lock_guard lock(chains->mutex);
  ++chains->running[meeting_id];
}

// `finished`: false when the program's end closed the library under the chain, whose later steps
// then failed for that alone: its note stays for the next start.
void chain_ended(App& app, const std::string& meeting_id, bool finished) {
  auto chains = app.state().get_or_make<ChainsUnderWay>();
  std::lock_guard lock(chains->mutex);
  if (--chains->running[meeting_id] > 0) return;
  chains->running.erase(meeting_id);
  if (!finished) return;
  if (auto folder = chain_notes(app)) {
    std::error_code error;
    std::filesystem::remove(*folder / note_file_name(meeting_id), error);
  }
}

// Runs the chain in the background (as post-meeting model work), its note taken away at its end.
void spawn_chain(App& app, std::string meeting_id, bool resumed) {
  chain_began(app, meeting_id);
  spawn_with_library(app, [meeting_id = std::move(meeting_id), resumed](App& app, database::ConnectionPool& pool) {
    struct Ending {
      App& app;
      database::ConnectionPool& pool;
      const std::string& meeting_id;
      ~Ending() { chain_ended(app, meeting_id, !pool.is_closed()); }
    } ending{app, pool, meeting_id};
    llm_swap::run_summary_in_slot(app, [&] { run_after_summary_tasks(app, pool, meeting_id, resumed); });
  });
}

bool has_stored_summary(database::ConnectionPool& pool, const std::string& meeting_id) {
  auto connection = pool.acquire();
  auto row = connection->query(
      "SELECT 1 FROM summary_processes p JOIN meetings m ON m.id = p.meeting_id WHERE p.meeting_id = ? AND "
      "LOWER(p.status) = 'completed'",
      meeting_id);
  return row.step();
}

}  // namespace

void resume_cut_off_after_summary_tasks(App& app) {
  auto folder = chain_notes(app);
  auto pool = database::library_pool(app);
  if (!folder || !pool) return;
  std::error_code error;
  std::filesystem::directory_iterator entries(*folder, error);
  if (error) return;  // no chain was cut off
  for (const auto& entry : entries) {
    const auto path = entry.path();
    auto forget = [&] {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    };
    std::string meeting_id;
    int starts = 0;
    try {
      auto text = platform::read_whole_file(path);
      if (!text) throw std::runtime_error("unreadable");
      auto note = parse_json(*text);
      meeting_id = note.at("meetingId").get<std::string>();
      starts = note.at("starts").get<int>();
    } catch (const std::exception& cause) {
      LOG_WARN(chain_log, "A note of after-summary work that cannot be read was removed ({}): {}", path.filename().string(),
               cause.what());
      forget();
      continue;
    }
    try {
      // A meeting deleted, or summarized anew since (whose own chain left this note), has no chain to finish.
      if (!has_stored_summary(*pool, meeting_id)) {
        forget();
        continue;
      }
    } catch (const std::exception& cause) {
      LOG_WARN(chain_log, "The summary of meeting {} was not read; its after-summary work waits for the next start: {}",
               meeting_id, cause.what());
      continue;
    }
    if (starts >= most_starts) {
      LOG_WARN(chain_log, "The after-summary work of meeting {} was cut off at {} starts in a row and is not run again",
               meeting_id, starts);
      forget();
      continue;
    }
    LOG_INFO(chain_log, "The after-summary work of meeting {} was cut off by the end of the program; it runs again", meeting_id);
    write_chain_note(app, meeting_id, starts + 1);
    spawn_chain(app, meeting_id, true);
  }
}

void run_after_summary_tasks(App& app, database::ConnectionPool& pool, const std::string& meeting_id, bool resumed) {
  // The model calls of a step are the meeting's usage, as the summary's are.
  auto booked = [&](std::string_view task, const std::function<void()>& step) {
    return [&pool, &meeting_id, task, step] { usage::book_model_calls(pool, meeting_id, task, step); };
  };
  run_step("action items", meeting_id, [&] { summary_action_items(app, pool, meeting_id); });
  run_step("notes enrichment", meeting_id, booked("notesEnrichment", [&] { enrich_notes(app, pool, meeting_id, resumed); }));
  run_step("title", meeting_id, booked("title", [&] { classify::automatic_title(app, pool, meeting_id); }));
  run_step("summary translation", meeting_id,
           booked("summaryTranslation", [&] { bilingual::auto_translate_summary(app, pool, meeting_id); }));
  run_step("tags", meeting_id, booked("tags", [&] { automatic_tags(app, pool, meeting_id); }));
  run_step("Obsidian export", meeting_id, [&] { export_docs::auto_export_to_obsidian(app, pool, meeting_id); });
  run_step("project update", meeting_id, [&] { spawn_project_update_for_meeting(app, meeting_id); });
  run_step("model keep-alive", meeting_id, [&] { llm_swap::rearm_model_keepalive_timer(app); });
}

void spawn_notes_enrichment(App& app, std::string meeting_id) {
  // Written before the chain starts, so that an end of the program right after the summary was
  // stored leaves it too.
  write_chain_note(app, meeting_id, 1);
  spawn_chain(app, std::move(meeting_id), false);
}

}  // namespace tovrinax::notes_enrichment
