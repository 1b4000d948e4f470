// Questions and answers as the pages send and receive them: the filters of a search, a command's
// "filters" argument, and the search results and answers with their citations.
#pragma once

#include "ask/ask.hpp"
#include "meeting_search/index.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <expected>
#include <string>

namespace tovrinax::meeting_search {

// Every key optional; a value of the wrong shape refuses the call with the key's fault.
std::expected<SearchFilters, std::string> read_search_filters(const Json& value);

// Argument-dependent lookup finds a layout through the struct named inside std::type_identity, so
// each overload stands in that struct's namespace. The keys here are repeated as texts in
// read_search_filters, which does the reading: a filter added only here would be ignored when a
// page sends it.
constexpr auto record_layout(std::type_identity<SearchFilters>) {
  using F = SearchFilters;
  return record<F>("SearchFilters", field<&F::date_from>("dateFrom").defaulted(),
                   field<&F::date_to>("dateTo").defaulted(), field<&F::meeting_ids>("meetingIds").defaulted(),
                   field<&F::kinds>("kinds").defaulted(), field<&F::limit>("limit").defaulted(),
                   field<&F::infer_dates>("inferDates").defaulted());
}

// The keys are fromDate and toDate, while the filters a page sends say dateFrom and dateTo; the
// two pairs are not interchangeable.
constexpr auto record_layout(std::type_identity<DateRange>) {
  return record<DateRange>("DateRange", field<&DateRange::label>("label"), field<&DateRange::from_date>("fromDate"),
                           field<&DateRange::to_date>("toDate"));
}

// The struct's excerpt, the text that goes into the prompt, has no key here: pages get the snippet
// and its marks instead.
constexpr auto record_layout(std::type_identity<Citation>) {
  using C = Citation;
  return record<C>("Citation", field<&C::index>("index"), field<&C::chunk_id>("chunkId"),
                   field<&C::meeting_id>("meetingId"), field<&C::meeting_title>("meetingTitle"),
                   field<&C::meeting_date>("meetingDate"), field<&C::kind>("kind"), field<&C::start_time>("startTime"),
                   field<&C::segment_id>("segmentId"), field<&C::snippet>("snippet"),
                   field<&C::match_start>("matchStart"), field<&C::match_end>("matchEnd"),
                   field<&C::snippet_marks>("snippetMarks"));
}

// Three shapes reach the page. An answer has text; a question with no excerpts has text, noMatch
// true and no sources; a failed model call has error and sources but no text. The model is named
// only beside a text.
constexpr auto record_layout(std::type_identity<SearchAnswer>) {
  using A = SearchAnswer;
  return record<A>("SearchAnswer", field<&A::text>("text"), field<&A::no_match>("noMatch"), field<&A::error>("error"),
                   field<&A::citations>("citations"), field<&A::sources>("sources"),
                   field<&A::date_range>("dateRange"), field<&A::date_range_relaxed>("dateRangeRelaxed"),
                   field<&A::model>("model"));
}

// seq is the chunk's place within its meeting and kind: for a transcript hit with seq 7,
// with_neighbours reads 6 to 8.
constexpr auto record_layout(std::type_identity<SearchHit>) {
  using H = SearchHit;
  return record<H>("SearchHit", field<&H::chunk_id>("chunkId"), field<&H::meeting_id>("meetingId"),
                   field<&H::meeting_title>("meetingTitle"), field<&H::meeting_date>("meetingDate"),
                   field<&H::kind>("kind"), field<&H::seq>("seq"), field<&H::text>("text"),
                   field<&H::snippet>("snippet"), field<&H::start_time>("startTime"), field<&H::end_time>("endTime"),
                   field<&H::segment_ids>("segmentIds"), field<&H::score>("score"),
                   field<&H::match_start>("matchStart"), field<&H::match_end>("matchEnd"),
                   field<&H::snippet_marks>("snippetMarks"));
}

// The range and its relaxed flag have the same keys as in SearchAnswer, into which
// answer_with_citations copies them.
constexpr auto record_layout(std::type_identity<SearchResult>) {
  using R = SearchResult;
  return record<R>("SearchResult", field<&R::hits>("hits"), field<&R::terms>("terms"),
                   field<&R::date_range>("dateRange"), field<&R::date_range_relaxed>("dateRangeRelaxed"));
}

constexpr auto record_layout(std::type_identity<SearchIndexStatus>) {
  using S = SearchIndexStatus;
  return record<S>("SearchIndexStatus", field<&S::indexed_meetings>("indexedMeetings"), field<&S::chunks>("chunks"),
                   field<&S::pending>("pending"));
}

}  // namespace tovrinax::meeting_search

namespace tovrinax {
// Ties reading to read_search_filters, so a refused call carries that function's fault texts. C++
// needs this specialization declared before anything instantiates JsonKind for the filters, so
// code that takes them as a command argument includes this header first.
template <>
struct JsonKind<meeting_search::SearchFilters>
    : ReaderRecordKind<meeting_search::SearchFilters, meeting_search::read_search_filters> {};
}  // namespace tovrinax
