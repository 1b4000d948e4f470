// What a meeting or a project export shows: the gathered meeting record, the blocks of the
// meeting document and of the project document, and the Markdown note of a meeting.
#pragma once

#include "export/doc.hpp"
#include "records/content_options.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::export_docs {

struct ExportParticipant {
  std::string name;
  bool named = false;  // a person's name, not a generic speaker label
};

struct ExportTranscriptLine {
  std::optional<double> audio_start_time;
  std::string text;
  std::optional<std::string> speaker;
  std::optional<std::string> translation;
};

struct ExportRecipeResult {
  std::string recipe_name;
  std::string created_at;
  std::string output;
};

struct MeetingExportData {
  std::string meeting_id;
  std::string title;
  std::string created_at;
  std::optional<double> length_seconds;
  std::vector<ExportParticipant> participants;
  std::string notes_text;
  std::vector<ExportTranscriptLine> lines;
  std::vector<ExportRecipeResult> recipes;
  std::vector<std::string> tags;
  std::optional<std::string> project_name;
  std::optional<std::string> calendar_title;
  std::optional<std::string> summary_markdown;
  std::optional<std::string> summary_translation;
  std::optional<std::string> summary_translation_language;
  std::optional<std::string> enrichment_markdown;
  // The meeting's action items as the user keeps them (added by hand or taken from the summary),
  // in the order they were made; listed with the summary's to-dos, each text once.
  std::vector<TodoItem> action_items;
  // The East Asian writing of the meeting's language (meeting_east_asian_tag); empty where it
  // tells none.
  std::string east_asian;
};

// The address the "Minutes by" row of a PDF links to.
inline constexpr std::string_view makers_site = "https://mirola.app";

std::string export_label_text(std::string_view key, Language language);
// "2024-05-01 14:30": an RFC 3339 stamp in the local time zone, a stamp without offset as it is,
// anything else cut to 16 characters.
std::string format_export_date(std::string_view stamp);
// A meeting's length in whole minutes, rounded ("under 1 min" below half a minute), or hours and
// minutes from an hour on.
std::string format_meeting_length(Language language, double seconds);
DocRun obsidian_link_text(std::string_view name, bool wikilinks, bool linkable);
DocBlock heading_block(int level, std::string text);
Blocks build_meeting_blocks(const MeetingExportData& meeting, const ContentOptions& options, bool wikilinks,
                            Language language);

std::string yaml_quote(std::string_view text);
std::string note_body_hash(std::string_view body);
// The Markdown note of a meeting: YAML front matter with its id and body hash, then the document.
std::string render_meeting_markdown(const MeetingExportData& meeting, const ContentOptions& options, bool wikilinks,
                                    Language language);

// ---- The project document ----

struct ProjectSummaryItem {
  std::string id;
  std::string kind_key;  // "決定", "待辦", "問題" or "資訊"
  std::string text;
  std::string origin_title;
  bool actionable = false;
  bool decision = false;
  bool resolved = false;
};

struct ProgressEntry {
  std::string meeting_title;
  std::string meeting_date;
  std::vector<std::string> added;
  std::vector<std::string> follow_up;
  std::vector<std::string> resolved;
  std::vector<std::pair<std::string, std::string>> changed;
};

struct ProjectExportData {
  std::string name;
  std::vector<ProjectSummaryItem> items;
  std::vector<ProgressEntry> history;
  std::vector<MeetingExportData> meetings;
};

ExportDoc build_project_document(const ProjectExportData& data, const ContentOptions& options, bool wikilinks,
                                 Language language);

}  // namespace tovrinax::export_docs
