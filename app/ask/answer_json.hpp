// Questions and answers as the pages send and receive them: the filters of a search read from a
// command's "filters" argument, and an answer with its citations as JSON.
#pragma once

#include "ask/ask.hpp"
#include "records/json.hpp"

namespace tovrinax {
class CommandContext;
}

namespace tovrinax::meeting_search {

// Every key optional; a value of the wrong shape refuses the call.
SearchFilters read_filters(CommandContext& ctx);

// {"index","chunkId","meetingId","meetingTitle","meetingDate","kind","startTime","segmentId","snippet",
//  "matchStart","matchEnd","snippetMarks"}
Json citation_json(const Citation& citation);

// {"text","noMatch","error","citations","sources","dateRange","dateRangeRelaxed","model"}
Json answer_json(const SearchAnswer& answer);

}  // namespace tovrinax::meeting_search
