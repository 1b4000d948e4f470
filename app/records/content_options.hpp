// The content switches of an export: which parts of a meeting or project the document shows.
// Also stored in the export settings; every switch has a default.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

enum class SummaryLang { main, translated, both };
constexpr std::array<std::string_view, 3> variant_names(std::type_identity<SummaryLang>) {
  return {"main", "translated", "both"};
}

// How a project export carries the project's meetings.
enum class ProjectMeetings { none, inline_, files };
constexpr std::array<std::string_view, 3> variant_names(std::type_identity<ProjectMeetings>) {
  return {"none", "inline", "files"};
}

struct ContentOptions {
  bool info = true;
  bool summary = true;
  SummaryLang summary_lang = SummaryLang::main;
  bool notes = true;
  bool todos = true;
  bool transcript = true;
  bool transcript_speakers = true;
  bool transcript_times = true;
  bool translation = false;
  bool recipes = false;
  bool project_history = false;
  ProjectMeetings project_meetings = ProjectMeetings::none;
  // Set by the PDF exports in memory only: it has no key, is never read and never written.
  bool credit_footer = false;
};

constexpr auto record_layout(std::type_identity<ContentOptions>) {
  using O = ContentOptions;
  return record<O>("ContentOptions", field<&O::info>("info").defaulted(), field<&O::summary>("summary").defaulted(),
                   field<&O::summary_lang>("summaryLang").defaulted(), field<&O::notes>("notes").defaulted(),
                   field<&O::todos>("todos").defaulted(), field<&O::transcript>("transcript").defaulted(),
                   field<&O::transcript_speakers>("transcriptSpeakers").defaulted(),
                   field<&O::transcript_times>("transcriptTimes").defaulted(),
                   field<&O::translation>("translation").defaulted(), field<&O::recipes>("recipes").defaulted(),
                   field<&O::project_history>("projectHistory").defaulted(),
                   field<&O::project_meetings>("projectMeetings").defaulted());
}

}  // namespace tovrinax
