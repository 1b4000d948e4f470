// The tables that carry a meeting in a package, in writing order: each with the column that ties
// a row to its meeting and the columns that stay on this computer (storage places, sharing state,
// voiceprint data).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tovrinax::packages {

struct PackageTable {
  std::string_view name;
  std::string_view key;
  std::span<const std::string_view> left_out;
};

inline constexpr std::array<std::string_view, 10> sharing_columns = {
    "share_level",   "share_emails",    "synced_at",   "server_meeting_id", "server_owner",
    "server_emails", "share_confirmed", "share_issue", "share_link",        "share_link_expires"};

inline constexpr std::array<std::string_view, 12> meetings_left_out = {
    "folder_path",   "trashed_project_id", "share_level",     "share_emails", "synced_at",  "server_meeting_id",
    "server_owner",  "server_emails",      "share_confirmed", "share_issue",  "share_link", "share_link_expires"};

inline constexpr std::array<std::string_view, 6> speakers_left_out = {
    "voiceprint_id", "centroid", "embedding_model", "match_state", "suggested_voiceprint_id", "suggested_score"};

inline constexpr std::array<PackageTable, 12> PACKAGE_TABLES = {{
    {"meetings", "id", meetings_left_out},
    {"transcripts", "meeting_id", {}},
    {"summary_processes", "meeting_id", {}},
    {"meeting_notes", "meeting_id", {}},
    {"meeting_copilot", "meeting_id", {}},
    {"meeting_notes_enrichment", "meeting_id", {}},
    {"summary_translations", "meeting_id", {}},
    {"speakers", "meeting_id", speakers_left_out},
    {"project_meetings", "meeting_id", {}},
    {"meeting_participants", "meeting_id", {}},
    {"recording_parts", "meeting_id", {}},
    {"meeting_prior_summaries", "meeting_id", {}},
}};

// A column name as an SQL identifier: in double quotes, each double quote inside doubled.
inline std::string quoted_identifier(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
  return text;
}

}  // namespace tovrinax::packages
