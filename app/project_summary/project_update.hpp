// The rolling update of a project's summary: under the App's project update lock it
// compares the project's versions with its summarised meetings, supersedes the stale ones, asks
// the assistant model once per pending meeting (one retry for an unusable answer), merges each
// reply and stores one version per meeting. Progress reaches the pages only through
// "project-updated"; failures go to the project's last_error and the log.
#pragma once

#include "core/event_names.hpp"
#include "projects/project_store.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/ticket_lock.hpp"

namespace tovrinax {
class App;
}

namespace tovrinax::projects {

// First come, first served: waiters take the lock in the order they asked for it.
using ProjectUpdateLock = TicketLock;

// The App's lock, held by every update run and by every project deletion.
ProjectUpdateLock& project_update_lock(App& app);

struct SyncProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
// The App's table of the updates that run now, by project id.
class ProjectSyncProgress {
 public:
  void set(std::string_view project_id, SyncProgress progress);
  void remove(std::string_view project_id);
  std::optional<SyncProgress> find(std::string_view project_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SyncProgress, std::less<>> table_;
};
// The progress of the project's running update; none when none runs.
std::optional<SyncProgress> project_sync_progress(App& app, std::string_view project_id);

struct SyncOutcome {
  std::uint64_t processed = 0;
  std::uint64_t superseded = 0;
  SyncReason reason = SyncReason::up_to_date;
  bool needs_recompute = false;
};

// The model's answer to (system text, user text), or its failure text.
using ProjectAsker = std::function<std::expected<std::string, std::string>(std::string_view, std::string_view)>;
using ProgressReporter = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The version run itself; `asker` none means no model (a pending meeting then fails).
struct ProjectVersionSync {
  std::string_view project_id;
  bool recompute_edited = false;
  const ProjectAsker* asker = nullptr;
  std::optional<std::string> model;
  std::string_view output_language;  // the App's: the prompts' and the glossary's language
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // the App's: of the failure the run answers
  ProgressReporter progress = [](std::uint64_t, std::uint64_t) {};
};
std::expected<SyncOutcome, std::string> sync_project_versions(database::ConnectionPool& pool,
                                                              const ProjectVersionSync& sync);

// How a project's update goes: "project-updated". `error`: the last failure, in the user's language.
struct ProjectUpdated {
  std::string project_id;
  bool syncing = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
};
constexpr auto record_layout(std::type_identity<ProjectUpdated>) {
  using P = ProjectUpdated;
  return record<P>("ProjectUpdated", field<&P::project_id>("projectId"), field<&P::syncing>("syncing"),
                   field<&P::done>("done"), field<&P::total>("total"), field<&P::error>("error"));
}

void emit_project_updated(App& app, std::string_view project_id, const std::optional<std::string>& error);

std::expected<SyncOutcome, std::string> update_project_summary(App& app, database::ConnectionPool& pool,
                                                               std::string_view project_id, bool recompute_edited);

// A detached update; a failure is logged as a warning.
void spawn_project_update(App& app, std::string project_id, bool recompute_edited);

}  // namespace tovrinax::projects

namespace tovrinax {
template <> struct EventPayload<"project-updated"> : Carries<projects::ProjectUpdated> {};
}  // namespace tovrinax
