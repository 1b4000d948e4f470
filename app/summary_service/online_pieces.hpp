// What the online summary takes from the summary code: one online summary per meeting at a time,
// the request's segments with speakers replaced by neutral tags, its instructions and language,
// the transcript as named lines, the reading of the service's error answers, and the check of an
// address the service hands back.
#pragma once

#include "database/rows.hpp"
#include "summary/template_store.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::summary {

// The domain of the online service's own pages; addresses it hands back must lie on it.
inline constexpr std::string_view online_service_domain = "tovrinax.com";

// The meetings the App's online summaries run for now.
class SummaryInFlight {
 public:
  // False when the meeting is claimed already.
  bool claim(const std::string& meeting_id);
  void release(const std::string& meeting_id);

 private:
  std::mutex mutex_;
  std::set<std::string> meetings_;
};

// Held while one online summary of the meeting runs; releases the meeting when it ends.
class SummaryInFlightClaim {
 public:
  SummaryInFlightClaim(std::shared_ptr<SummaryInFlight> runs, std::string meeting_id)
      : runs_(std::move(runs)), meeting_id_(std::move(meeting_id)) {}
  ~SummaryInFlightClaim() { runs_->release(meeting_id_); }
  SummaryInFlightClaim(const SummaryInFlightClaim&) = delete;
  SummaryInFlightClaim& operator=(const SummaryInFlightClaim&) = delete;
  const std::string& meeting_id() const { return meeting_id_; }

 private:
  std::shared_ptr<SummaryInFlight> runs_;
  std::string meeting_id_;
};
// None while an online summary of that meeting runs.
std::unique_ptr<SummaryInFlightClaim> claim_summary_in_flight(std::shared_ptr<SummaryInFlight> runs,
                                                              const std::string& meeting_id);

struct SpeakerTag {
  std::string tag;
  std::string speaker;
  bool operator==(const SpeakerTag&) const = default;
};
struct OnlineSummarySegment {
  std::string text;
  std::string speaker;
  double start = 0;
  double end = 0;
  bool operator==(const OnlineSummarySegment&) const = default;
};
std::pair<std::vector<OnlineSummarySegment>, std::vector<SpeakerTag>> tag_online_summary_speakers(
    const std::vector<database::TranscriptRow>& rows);

std::optional<std::string> build_online_summary_instructions(const std::optional<Template>& t,
                                                             std::string_view custom_prompt);

enum class InterfaceLanguage { traditional_chinese, english, french, simplified_chinese };
std::string resolve_summary_language_code(const std::optional<std::string>& chosen,
                                          const std::optional<std::string>& detected, InterfaceLanguage interface);

std::string build_online_summary_segments(const std::vector<OnlineSummarySegment>& segments,
                                          const std::vector<SpeakerTag>& speakers,
                                          const std::map<std::string, std::string>& display_names);

std::string parse_online_summary_error_code(std::uint16_t status, std::string_view body);
std::optional<std::string> accept_service_url(std::string_view text);

}  // namespace tovrinax::summary
