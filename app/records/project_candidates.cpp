#include "records/project_candidates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax {
namespace {

// Signals arrive from several analyses; a NaN among them must not turn a score into NaN.
double or_zero(double value) { return std::isnan(value) ? 0 : value; }

std::string first_three_joined(const std::vector<std::string>& names) {
  auto shown = std::span(names).first(std::min<std::size_t>(names.size(), 3));
  return fmt::format("{}", fmt::join(shown, "、"));
}

}  // namespace

std::vector<ProjectSuggestion> score_project_candidates(std::span<const ProjectCandidate> candidates) {
  double similar_total = 0;
  for (const auto& candidate : candidates) similar_total += std::max(or_zero(candidate.content_similarity), 0.0);

  std::vector<ProjectSuggestion> suggestions;
  suggestions.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    const auto attendees = static_cast<double>(candidate.attendee_count);
    double a = attendees > 0 ? static_cast<double>(candidate.matched_attendees.size()) / attendees : 0;
    double t = std::min(0.7 * static_cast<double>(candidate.distinct_terms) / 3 +
                            0.3 * static_cast<double>(candidate.term_occurrences) / 10,
                        1.0);
    double c = similar_total > 0 ? std::max(or_zero(candidate.content_similarity), 0.0) / similar_total : 0;
    double s = std::clamp(or_zero(candidate.time_slot_score), 0.0, 1.0);
    double score = attendees > 0 ? 0.45 * a + 0.25 * t + 0.25 * c + 0.05 * s : 0.45 * t + 0.45 * c + 0.1 * s;
    suggestions.push_back({.project_id = candidate.project_id,
                           .project_name = candidate.project_name,
                           .reason = explain_classify_rule(candidate),
                           .score = std::clamp(score, 0.0, 1.0)});
  }
  return suggestions;
}

std::string explain_classify_rule(const ProjectCandidate& candidate) {
  std::vector<std::string> parts;
  if (!candidate.matched_attendees.empty()) {
    parts.push_back("與會者：" + first_three_joined(candidate.matched_attendees));
  }
  if (!candidate.matched_terms.empty()) {
    parts.push_back(
        fmt::format("詞彙「{}」出現 {} 次", first_three_joined(candidate.matched_terms), candidate.term_occurrences));
  }
  if (candidate.content_similarity > 0) parts.emplace_back("內容和這個專案的會議相近");
  if (candidate.time_slot_score >= 0.5) parts.emplace_back("和這個專案的會議同一時段");
  if (parts.empty()) return "線索很少";
  return fmt::format("{}", fmt::join(parts, "；"));
}

}  // namespace tovrinax
