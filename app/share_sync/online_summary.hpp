// The online summary of one meeting: its transcript goes to the makers' online service with the
// speakers replaced by tags (SPK1, SPK2, ...), so that no speaker's label or name leaves the
// computer; the names are put back into the answer here, and the result is stored as the
// meeting's summary with the source "cloud", the previous one restored when storing fails.
#pragma once

#include "share_sync/cloud_api.hpp"
#include "summary_service/online_pieces.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::share_sync {

struct OnlineSummaryRequest {
  std::string meeting_id;
  std::map<std::string, std::string> speaker_names;  // speaker label -> name the user gave
  std::optional<std::string> custom_prompt;
  std::optional<std::string> template_id;
  std::optional<std::string> summary_language;
};

struct OnlineSummaryFailure {
  CloudError kind = CloudError::server;
  std::optional<std::uint64_t> retry_after;  // with busy
  std::optional<std::string> upgrade_url;    // with quota
};

std::expected<void, OnlineSummaryFailure> run_online_summary(App& app, const OnlineSummaryRequest& request);

// The tags in `summary` replaced by the speakers' display names: a tag counts only when neither
// neighbour is an ASCII letter or digit. Without tags the text comes back unchanged.
std::string restore_speaker_names(std::string_view summary, const std::vector<summary::SpeakerTag>& tags,
                                  const std::map<std::string, std::string>& speaker_names);

// A "retry-after" header of whole seconds; none for any other form (a date included).
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& value);

// cloud_summarize and cloud_summary_meetings.
void register_online_summary_commands(CommandTable& table);

}  // namespace tovrinax::share_sync
