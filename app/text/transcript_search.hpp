// Search of the transcript segments of all meetings outside the trash: a substring search that
// ignores letter case and treats common Traditional and Simplified spellings as the same, with a
// snippet around each hit.
#pragma once

#include "records/json.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
namespace database {
class Connection;
}

struct TranscriptSearchResult {
  std::string id;  // the meeting's id
  std::string title;
  std::string match_context;
  std::string timestamp;
};

// {"id", "title", "matchContext", "timestamp"} in this order.
Json to_json(const TranscriptSearchResult& result);

// The query lower-cased, its Taiwan-Traditional form, and the forms with 台/臺, 裡/裏, 通过/通過
// and 通過/透過 swapped; distinct, the lower-cased query first, at most 128 entries.
std::vector<std::string> expand_chinese_variants(std::string_view query);

// 60 characters either side of the first variant found in the text (case ignored), with "..."
// where the text goes on; the first 200 characters when no variant occurs.
std::string build_transcript_context(std::string_view text, const std::vector<std::string>& variants);

// Every matching segment of every meeting outside the trash, in the database's order. A query
// that is blank runs no statement. "%" and "_" in the query match themselves. Throws DatabaseError.
std::vector<TranscriptSearchResult> search_transcripts(database::Connection& connection, std::string_view query);

}  // namespace tovrinax
