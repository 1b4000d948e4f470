// The transcript search: a query widened into its Chinese character variants, matched as a
// substring of the segment texts of every meeting outside the trash with letter case folded as a
// search folds it (ß as ss, FÜR as für, every sigma alike, the dotted and dotless i by the rules of
// the user's language, a letter written with its accents apart as the letter written whole), and
// the short context shown around each hit.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"
#include "records/unicode_case.hpp"
#include "records/word_cut.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

class Connection;

// Simplified to Traditional Chinese; the interface-language module provides the real one.
using TraditionalConverter = std::function<std::string(std::string_view)>;

// The query, its Traditional form, then the variants of 台/臺, 裡/裏 and 通过/通過/透過; each text
// once, the query first, at most 128 entries. Letter case is left as typed.
std::vector<std::string> expand_chinese_variants(std::string_view query, const TraditionalConverter& to_traditional);

// What a search looks for: the query's `expand_chinese_variants`, each with its letter case folded
// by `rules` (so "Schloßgarten" and "SCHLOSSGARTEN" both look for "schlossgarten"); each text
// once, at most 128.
std::vector<std::string> transcript_search_variants(std::string_view query, const TraditionalConverter& to_traditional,
                                                   CaseRules rules = CaseRules::neutral);

// Up to 60 characters either side of the first term found (terms tried in order, letter case
// folded by `rules`), cut between words (anywhere between Chinese and Japanese characters) and
// never inside an emoji of several characters, with "..." where text was cut, and every
// occurrence of a term in it marked; the first 200 characters, cut so, when no term occurs.
// Counts characters, not bytes.
struct TranscriptContext {
  std::string text;
  std::vector<TextRange> marks;  // in UTF-16 code units of `text`, as the pages count
};
TranscriptContext build_transcript_context(std::string_view text, const std::vector<std::string>& terms,
                                           CaseRules rules = CaseRules::neutral);

// One matching segment.
struct TranscriptSearchResult {
  std::string id;  // the meeting's id
  std::string title;
  std::string match_context;
  std::string timestamp;
  std::vector<TextRange> match_marks;
  std::optional<double> start_time;  // when the segment was said, in seconds of the recording
  std::optional<double> end_time;
};
constexpr auto record_layout(std::type_identity<TranscriptSearchResult>) {
  using T = TranscriptSearchResult;
  return record<T>("TranscriptSearchResult", field<&T::id>("id"), field<&T::title>("title"),
                   field<&T::match_context>("matchContext"), field<&T::timestamp>("timestamp"),
                   field<&T::match_marks>("matchMarks"), field<&T::start_time>("startTime"),
                   field<&T::end_time>("endTime"));
}

// Appends {"id", "title", "matchContext", "timestamp", "matchMarks", "startTime", "endTime"} in
// this order as JSON text: the record's own text, written without building its values.
void append_json(std::string& out, const TranscriptSearchResult& result);

// Every segment of every meeting outside the trash that holds one of the query's variants (letter
// case folded by `rules`), one hit per segment, meetings in stored order and each meeting's
// segments by speaker, then as stored. A blank query runs no statement; white space around a query
// stays part of it. "%" and "_" in the query match only themselves. When every variant has three
// characters or more, or one or two with a Chinese, Japanese or Korean character among them, and
// the indexes they need are complete, the indexes pick the candidate segments and the same
// condition decides; other queries scan. Throws DatabaseError.
std::vector<TranscriptSearchResult> search_transcripts(Connection& connection, std::string_view query,
                                                       const TraditionalConverter& to_traditional,
                                                       CaseRules rules = CaseRules::neutral);
// The same hits handed one at a time to `on_hit` as they are read, none kept; it answers false to
// stop the search.
void for_each_transcript_hit(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                             CaseRules rules, const std::function<bool(TranscriptSearchResult&)>& on_hit);

// A matching segment as the statement reads it, before its context is built (from its text and
// the query's `transcript_search_variants`); the texts are valid until the next one.
struct TranscriptMatch {
  std::string_view id;  // the meeting's id
  std::string_view title;
  std::string_view text;
  std::string_view timestamp;
  std::optional<double> start_time;
  std::optional<double> end_time;
};
// The same segments in the same order, read in place; `on_match` answers false to stop.
void for_each_transcript_match(Connection& connection, std::string_view query, const TraditionalConverter& to_traditional,
                               CaseRules rules, const std::function<bool(const TranscriptMatch&)>& on_match);

}  // namespace tovrinax::database
