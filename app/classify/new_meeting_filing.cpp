// Filing a new meeting once the calendar has linked it: into the project its event names, or by
// the classification when it is sure (and the user lets it file meetings).
#include "auto_title/title_rules.hpp"
#include "calendar/calendar_link.hpp"
#include "classify/classify_meeting.hpp"
#include "classify/command_support.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "platform/secret_store.hpp"
#include "projects/project_membership.hpp"
#include "text/messages.hpp"

namespace tovrinax::classify {
namespace {

// Gives the source of a meeting's title as text. A missing meeting and a failed read both come
// back empty, so the caller cannot tell them apart.
std::optional<std::string> new_meeting_title_source(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT title, title_source FROM meetings WHERE id = ?", meeting_id);
    if (!row.step()) return std::nullopt;
    // The stored source is weighed together with the title; a NULL title counts as empty text.
    auto source = effective_source(row.get<std::optional<std::string>>(1),
                                   row.get<std::optional<std::string>>(0).value_or(""));
    return std::string(title_source_text(source));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The project a sure classification names, after saving it (as a suggestion otherwise).
std::optional<std::string> classify_new_meeting(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  // Failures are logged and become "no project", so a classification that goes wrong does not stop
  // the rest of the filing.
  auto fail = [](const std::string& why) {
    LOG_WARN("app_lib::calendar", "classify: new meeting not classified: {}", why);
    return std::nullopt;
  };
  auto filed = find_meeting_project(interface_language(app), pool, meeting_id);
  if (!filed) return fail(filed.error());
  // A meeting already in a project is left alone, before any classifying is done.
  if (*filed) return std::nullopt;
  auto context = classify_context(app);
  auto proposal = classify_meeting(context, pool, meeting_id, true);
  if (!proposal) return fail(proposal.error());
  // All three must hold for filing. A "high" proposal with auto_classify off is still saved, but
  // as a suggestion, and no project is returned.
  bool apply = load_classify_settings(context.data_dir).auto_classify && proposal->confidence == "high" &&
               proposal->project_id.has_value();
  try {
    auto connection = pool.acquire();
    save_meeting_classification(*connection, *proposal, apply);
  } catch (const std::exception& error) {
    return fail(store_error_text(context.services.language, error.what()));
  }
  return apply ? proposal->project_id : std::nullopt;
}

// Runs in the background, so the arguments are taken by value and moved into the job. The weak
// handle does not keep the app alive for a job still waiting; if the app is gone by then, the job
// ends.
void file_new_meeting(App& app, std::string meeting_id, std::optional<std::string> project_id) {
  app.runtime().spawn_blocking([handle = app.weak_from_this(), meeting_id = std::move(meeting_id),
                                project_id = std::move(project_id)]() mutable {
    auto app = handle.lock();
    if (!app) return;
    auto pool = database::library_pool(*app);
    // A project given by the caller wins, and the classification is not run at all.
    if (!project_id && pool) project_id = classify_new_meeting(*app, *pool, meeting_id);
    if (project_id) {
      if (auto assigned = projects::assign_meeting_to_project(*app, meeting_id, project_id); !assigned)
        LOG_WARN("app_lib::calendar", "calendar: filing a new meeting into its project failed: {}", assigned.error());
    }
    // Sent whether or not the meeting was filed, also after a failed assignment.
    app->events().emit<"calendar-updated">(meeting_id);
  });
}

}  // namespace

// Hands the two functions above to the calendar side, which can then use them without knowing the
// classification code.
calendar::NewMeetingServices new_meeting_filing_services() {
  return {.title_source = new_meeting_title_source, .file_meeting = file_new_meeting};
}

}  // namespace tovrinax::classify
