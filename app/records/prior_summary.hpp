// A summary set aside when a meeting was resumed or merged, as the pages receive it.
// Stored in meeting_prior_summaries with the snake_case columns id, reason, source_meeting_id,
// source_title, summary_json and created_at.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

struct PriorSummary {
  std::string id;
  std::string reason;
  std::optional<std::string> source_meeting_id;
  std::optional<std::string> source_title;
  std::string summary_json;  // the earlier summary as JSON text
  std::string created_at;
};

constexpr auto record_layout(std::type_identity<PriorSummary>) {
  using P = PriorSummary;
  return record<P>("PriorSummary", field<&P::id>("id"), field<&P::reason>("reason"),
                   field<&P::source_meeting_id>("sourceMeetingId"), field<&P::source_title>("sourceTitle"),
                   field<&P::summary_json>("summaryJson"), field<&P::created_at>("createdAt"));
}

}  // namespace tovrinax
