/*
 * Checks the JSON form of the transcript and summary records, both as objects with named fields
 * and as arrays whose positions follow the field order. A read is compared as one string, either
 * the record written out again or the error message, so the exact wording of errors is part of
 * what is checked.
 */
#include "records/online_summary.hpp"
#include "records/prior_summary.hpp"
#include "records/transcript_segment.hpp"

#include "testing/record_outcome.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::read_outcome;

// Unknown keys are dropped and unset fields are written as null. An array may stop after six
// elements because the last two fields have defaults; with five, the duration is missing and the
// read fails.
TEST(TranscriptSegmentRead, reads_objects_and_arrays_by_the_segment_rules) {
  struct Case {
    std::string_view input, outcome;
  } cases[] = {
      {R"({"id":"1","text":"hi","timestamp":"00:01","display_time":"x","confidence":0.9,"sequence_id":4})",
       R"({"id":"1","text":"hi","timestamp":"00:01","audio_start_time":null,"audio_end_time":null,)"
       R"("duration":null,"speaker_key":null,"original_text":null})"},
      {R"({"id":"1","text":"hi"})", "missing field `timestamp`"},
      {R"(["1","hi","t",1,2,1])",
       R"({"id":"1","text":"hi","timestamp":"t","audio_start_time":1.0,"audio_end_time":2.0,)"
       R"("duration":1.0,"speaker_key":null,"original_text":null})"},
      {R"(["1","hi","t",null,null])", "invalid length 5, expected struct TranscriptSegment with 8 elements"},
      {R"(["1","hi","t",1,2,1,"mic","orig","extra"])", "invalid length 9, expected fewer elements in array"},
      {R"({"id":"1","text":"hi","timestamp":"t","audio_start_time":"1.5"})",
       "invalid type: string \"1.5\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<TranscriptSegment>(c.input), c.outcome) << c.input;
}

TEST(TranscriptSegmentRead, one_unreadable_segment_fails_the_whole_list) {
  EXPECT_EQ(read_outcome<std::vector<TranscriptSegment>>(R"([["1","a","t",null,null,null],{"id":"2","text":"b"}])"),
            "missing field `timestamp`");
  // With the timestamp present the same list is read, and the named speaker key lands in the
  // second segment.
  EXPECT_EQ(read_json<std::vector<TranscriptSegment>>(R"([["1","a","t",null,null,null],{"id":"2","text":"b",
            "timestamp":"t","speaker_key":"mic"}])")[1].speaker_key, "mic");
}

TEST(OnlineRead, missing_template_and_creation_time_take_their_defaults_even_in_the_array_form) {
  EXPECT_EQ(read_outcome<Online>(R"(["s1",null,"text"])"),
            R"({"id":"s1","template":null,"content":"text","created_at":null})");
  // The length in the message is the position of the first required field that is missing, not the
  // size of the array: the template at 1 takes its default, so the content at 2 is reported.
  EXPECT_EQ(read_outcome<Online>(R"(["s1"])"), "invalid length 2, expected struct Online with 4 elements");
  EXPECT_EQ(read_outcome<Online>(R"([])"), "invalid length 0, expected struct Online with 4 elements");
  EXPECT_EQ(read_outcome<Online>(R"({"content":"c","id":"s1","template":"tpl"})"),
            R"({"id":"s1","template":"tpl","content":"c","created_at":null})");
}

// The summary is itself JSON but is written as a string, so its quotes are escaped. The unset
// source title appears as null.
TEST(PriorSummaryWrite, uses_camel_case_keys_in_column_order) {
  PriorSummary summary{.id = "p1", .reason = "merge", .source_meeting_id = "meeting-1",
                       .summary_json = R"({"a":1})", .created_at = "2024-01-01T00:00:00+00:00"};
  EXPECT_EQ(write_json(to_json_value(summary)),
            R"({"id":"p1","reason":"merge","sourceMeetingId":"meeting-1","sourceTitle":null,)"
            R"("summaryJson":"{\"a\":1}","createdAt":"2024-01-01T00:00:00+00:00"})");
}

}  // namespace
}  // namespace tovrinax
