/*
 * Scores candidates in two passes: the first sums their similarities, the second weighs attendees,
 * terms, similarity share and time slot into a clamped score.
 */
#include "records/project_candidates.hpp"

#include <algorithm>
#include <cmath>

namespace tovrinax {
namespace {

// Signals arrive from several analyses; a NaN among them must not turn a score into NaN.
double or_zero(double value) { return std::isnan(value) ? 0 : value; }

}  // namespace

std::vector<ProjectSuggestion> score_project_candidates(std::span<const ProjectCandidate> candidates) {
  double similar_total = 0;
  // Negative values count as 0 here and in the share below. Similarities of 0.6 and 0.2 become
  // shares of 0.75 and 0.25, so one candidate's score depends on the others.
  for (const auto& candidate : candidates) similar_total += std::max(or_zero(candidate.content_similarity), 0.0);

  std::vector<ProjectSuggestion> suggestions;
  suggestions.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    const auto attendees = static_cast<double>(candidate.attendee_count);
    double a = attendees > 0 ? static_cast<double>(candidate.matched_attendees.size()) / attendees : 0;
    // Two distinct terms with five occurrences give 0.467 + 0.15 = 0.617.
    double t = std::min(0.7 * static_cast<double>(candidate.distinct_terms) / 3 +
                            0.3 * static_cast<double>(candidate.term_occurrences) / 10,
                        1.0);
    double c = similar_total > 0 ? std::max(or_zero(candidate.content_similarity), 0.0) / similar_total : 0;
    double s = std::clamp(or_zero(candidate.time_slot_score), 0.0, 1.0);
    // Each set of weights adds up to 1, so a meeting with no attendee count can still reach the
    // full score.
    double score = attendees > 0 ? 0.45 * a + 0.25 * t + 0.25 * c + 0.05 * s : 0.45 * t + 0.45 * c + 0.1 * s;
    suggestions.push_back({.project_id = candidate.project_id,
                           .project_name = candidate.project_name,
                           .score = std::clamp(score, 0.0, 1.0)});
  }
  return suggestions;
}

}  // namespace tovrinax
