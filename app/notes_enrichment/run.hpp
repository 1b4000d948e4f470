// One enrichment pass over a meeting's own note lines, the guard that keeps one current pass per
// meeting (a newer pass cancels the older), the retry the meeting page asks for, and the status
// record the page reads. Every operation here is blocking.
#pragma once

#include "notes_enrichment/record.hpp"
#include "notes_enrichment/store.hpp"

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::notes_enrichment {

inline constexpr std::string_view enrich_log = "app_lib::copilot::enrich";

// "notes-enrich-updated" {"meetingId"} to every window.
void emit_notes_enrich_updated(App& app, const std::string& meeting_id);

// Asks the model line by line and saves the row as it goes; `force` asks every line again instead
// of keeping lines answered before. A cancelled pass stops before its next line and saves nothing more.
std::expected<void, std::string> run_notes_enrichment(App& app, database::ConnectionPool& pool, const std::string& meeting_id,
                                                      const std::vector<MyNote>& notes, std::stop_token cancel, bool force);

// Removes the row when the meeting has no note text; otherwise registers the pass (cancelling the
// meeting's earlier one), runs it and unregisters it. Emits "notes-enrich-updated" at its end.
std::expected<void, std::string> run_guarded_notes_enrichment(App& app, database::ConnectionPool& pool,
                                                              const std::string& meeting_id, bool force);
bool notes_enrichment_running(App& app, const std::string& meeting_id);

struct EnrichStatus {
  std::string status;  // the row's, "none" without one, "failed" for a pass that is gone
  std::vector<EnrichItem> items;
  std::optional<std::string> error;
  std::optional<std::string> updated_at;
  bool has_notes = false;
  bool stale = false;
};
constexpr auto record_layout(std::type_identity<EnrichStatus>) {
  using E = EnrichStatus;
  return record<E>("EnrichStatus", field<&E::status>("status"), field<&E::items>("items"), field<&E::error>("error"),
                   field<&E::updated_at>("updatedAt"), field<&E::has_notes>("hasNotes"), field<&E::stale>("stale"));
}
// A stored "running" pass that no longer runs in `app` reads as failed, interrupted (in the App's
// interface language).
std::expected<EnrichStatus, std::string> read_notes_enrichment_status(App& app, database::ConnectionPool& pool,
                                                                      const std::string& meeting_id);

}  // namespace tovrinax::notes_enrichment
