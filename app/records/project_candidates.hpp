// The rule-based project choice of classification: each candidate project of a meeting gets a
// score from 0 to 1 (classification adds the reason in words).
#pragma once

#include "records/record.hpp"

#include <span>

namespace tovrinax {

struct ProjectCandidate {
  std::string project_id;
  std::string project_name;
  std::vector<std::string> matched_attendees;  // the meeting's attendees among the project's people
  std::uint64_t attendee_count = 0;            // of the meeting; 0 when unknown
  std::vector<std::string> matched_terms;      // the project's terms found in the meeting
  std::uint64_t distinct_terms = 0;
  std::uint64_t term_occurrences = 0;
  double content_similarity = 0;  // 0 or more
  double time_slot_score = 0;     // 0 to 1
};

struct ProjectSuggestion {
  std::string project_id;
  std::string project_name;
  std::string reason;
  double score = 0;
};

constexpr auto record_layout(std::type_identity<ProjectSuggestion>) {
  using P = ProjectSuggestion;
  return record<P>("ProjectSuggestion", field<&P::project_id>("projectId"), field<&P::project_name>("projectName"),
                   field<&P::reason>("reason"), field<&P::score>("score"));
}

// One suggestion per candidate, in the same order, without its reason. Content similarity counts
// as the candidate's share of all candidates' similarity.
std::vector<ProjectSuggestion> score_project_candidates(std::span<const ProjectCandidate> candidates);

}  // namespace tovrinax
