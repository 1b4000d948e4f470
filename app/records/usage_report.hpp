// One meeting's model and device use, as usage_meeting and usage_recent answer it.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

// Counters start at zero and thinking at false, so a row filled in only partly still holds defined
// values.
struct UsageTaskRow {
  std::string task;
  std::uint64_t requests = 0;
  std::uint64_t busy_ms = 0;
  double share = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  bool thinking = false;
};

// Ties each member to the key it is written under, snake_case here and camelCase there (busy_ms is
// "busyMs"). A member added to the struct stays out of the layout until it gets a field here.
constexpr auto record_layout(std::type_identity<UsageTaskRow>) {
  using U = UsageTaskRow;
  return record<U>("UsageTaskRow", field<&U::task>("task"), field<&U::requests>("requests"),
                   field<&U::busy_ms>("busyMs"), field<&U::share>("share"),
                   field<&U::prompt_tokens>("promptTokens"), field<&U::completion_tokens>("completionTokens"),
                   field<&U::thinking>("thinking"));
}

struct UsageReport {
  std::string meeting_id;
  std::string title;
  double minutes = 0;
  std::vector<UsageTaskRow> rows;
  // Optional, so that an unknown peak stays distinct from a measured 0.
  std::optional<std::uint64_t> peak_vram_mb;  // null when unknown
  std::vector<std::string> advice;
};

constexpr auto record_layout(std::type_identity<UsageReport>) {
  using U = UsageReport;
  return record<U>("UsageReport", field<&U::meeting_id>("meetingId"), field<&U::title>("title"),
                   field<&U::minutes>("minutes"), field<&U::rows>("rows"), field<&U::peak_vram_mb>("peakVramMb"),
                   field<&U::advice>("advice"));
}

}  // namespace tovrinax
