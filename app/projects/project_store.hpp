// The stored versions of a project's rolling summary, the user's marks on its items, the
// project's meetings with their summary texts, and the sync plan that compares the two.
// Versions are never deleted by a recomputation: they are superseded and stay as history.
#pragma once

#include "projects/project_membership.hpp"
#include "projects/project_records.hpp"

#include <array>
#include <cstdint>
#include <map>

namespace tovrinax::projects {

using ItemOverrides = std::map<std::string, ItemStatus>;

struct ProjectVersion {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::string summary_fingerprint;
  std::vector<Item> items;  // empty when the stored text does not read
  ProgressUpdate update;    // empty lists when the stored text does not read
  std::optional<std::string> model;
  std::string created_at;
  std::optional<std::string> superseded_at;
};

struct ProjectMeetingSummary {
  std::string id;
  std::string title;
  std::string created_at;
  std::optional<std::string> summary_text;
  std::string fingerprint;  // 16 hex digits of FNV-1a over the trimmed summary; empty without one
};

enum class SyncReason { up_to_date, append, structure, summary_edited };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<SyncReason>) {
  return {"up_to_date", "append", "structure", "summary_edited"};
}

struct ProjectSyncState {
  std::size_t matched = 0;
  std::size_t stale = 0;
  SyncReason reason = SyncReason::up_to_date;
  std::vector<ProjectMeetingSummary> meetings;
};

struct ProjectListEntry {
  ProjectRecord project;
  std::vector<std::string> meeting_ids;
  std::uint64_t open_items = 0;
  std::int64_t version_count = 0;
};

struct NewVersion {
  std::string project_id;
  const ProjectMeetingSummary* meeting = nullptr;
  const std::vector<Item>* items = nullptr;
  const ProgressUpdate* update = nullptr;
  std::int64_t seq = 0;
  std::optional<std::string> model;
  std::int64_t next_item_seq = 1;
};

std::string summary_fingerprint(std::string_view summary);

std::expected<ItemOverrides, std::string> load_project_item_overrides(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                      std::string_view project_id);
// Marks replace the status of to-do and issue items only.
std::vector<Item> apply_item_overrides(const std::vector<Item>& items, const ItemOverrides& marks);

std::expected<std::int64_t, std::string> read_next_item_seq(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            std::string_view project_id);
// One transaction: the row, then next_item_seq = MAX(stored, given) and updated_at.
std::expected<std::int64_t, std::string> insert_project_version(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                const NewVersion& version);
std::expected<std::vector<ProjectVersion>, std::string> list_current_project_versions(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id);
std::expected<std::vector<ProjectVersion>, std::string> list_all_project_versions(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                                  std::string_view project_id);
std::expected<std::optional<ProjectVersion>, std::string> load_project_version(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                               std::string_view project_id,
                                                                               std::int64_t version_id);
// The items of the 200 newest superseded versions, newest first.
std::expected<std::vector<Item>, std::string> list_superseded_items(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                    std::string_view project_id);
std::expected<void, std::string> supersede_project_versions(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            const std::vector<std::int64_t>& version_ids);
std::expected<void, std::string> set_project_last_error(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id,
                                                        const std::optional<std::string>& error);

std::expected<std::vector<ProjectMeetingSummary>, std::string> list_project_meeting_summaries(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view project_id);
std::expected<ProjectSyncState, std::string> project_meetings_pending_sync(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                           std::string_view project_id);
std::expected<std::vector<ProjectListEntry>, std::string> list_projects_with_meetings(InterfaceLanguage language, database::ConnectionPool& pool);

}  // namespace tovrinax::projects
