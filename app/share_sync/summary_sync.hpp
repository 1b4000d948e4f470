// Keeps one shared meeting's summary in step with its online copy: the newer side wins, and what
// both sides last agreed on is kept in the meeting's row (the online summary's id, the hash of the
// text, and the local summary's update time at that moment).
#pragma once

#include "share_sync/foundation.hpp"

#include <string>
#include <string_view>

namespace tovrinax::share_sync {

enum class SummarySyncOutcome { none, pushed, pulled };
std::string_view summary_sync_outcome_text(SummarySyncOutcome outcome);

std::expected<SummarySyncOutcome, CloudError> sync_meeting_summary(database::ConnectionPool& pool,
                                                                   const CloudApiContext& api,
                                                                   const net::HttpClientPair& clients,
                                                                   const std::string& meeting_id);

// SHA-256 of the text trimmed of white space, in lower-case hex.
std::string summary_text_hash(std::string_view text);

}  // namespace tovrinax::share_sync
