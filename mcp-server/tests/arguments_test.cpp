/*
 * Pins down how the argument readers turn a tool call's JSON into typed arguments, and the exact
 * text they fail with. One test runs a table of JSON texts through the helper `read`, which picks
 * the reader by tool name and reduces its result to a string. The other looks at the values
 * themselves, mainly at whether an absent field can still be told from a given one.
 */
#include "tools/arguments.hpp"

#include <gtest/gtest.h>

namespace tovrinax::mcp {
namespace {

// The failure text of reading `arguments` for `tool`, or "ok".
std::string read(std::string_view tool, std::string_view arguments) {
  auto json = read_json(arguments);
  // Generic because each reader returns its own result type; they share just the test for success
  // and the error text.
  auto message = [](const auto& result) { return result ? std::string("ok") : result.error(); };
  if (tool == "list_meetings") return message(read_list_meetings_args(json));
  if (tool == "get_meeting") return message(read_get_meeting_args(json));
  if (tool == "search_meetings") return message(read_search_args(json));
  if (tool == "get_project_summary") return message(read_project_summary_args(json));
  // Any name not matched above lands here, so a further tool needs its own line or its cases would
  // run against the list_open_items reader.
  return message(read_open_items_args(json));
}

// Types are not converted: "10", 10.0 and 1e1 are all refused where a u64 is expected, though a
// whole number such as 90 is accepted for an f64. The sign depends on the tool: -1 passes as the
// i64 limit of list_meetings but not as the u64 limit of the others. 9223372036854775808 is 2^63,
// one above the largest i64. Null stands for an absent value in fields such as include_summary and
// kinds, but is refused for query, meeting_ids and meeting_id.
TEST(ToolArguments, refuse_unknown_keys_and_values_of_the_wrong_type_with_the_readers_message) {
  struct Case {
    std::string tool;
    std::string arguments;
    std::string result;
  };
  // The first fault ends the reading, with keys taken in sorted order: "limit" comes before
  // "zeta", so the bad limit is reported, while "aaa" comes before "limit" and is reported itself.
  // An array gives the fields by position. list_open_items has two, so three elements are too
  // many, yet a wrong type in the second position is reported before the length.
  for (const auto& [tool, arguments, result] : std::vector<Case>{
           {"list_open_items", R"({})", "ok"},
           {"list_open_items", R"({"foo":1})", "參數錯誤：unknown field `foo`, expected `project_id` or `limit`"},
           {"get_meeting", R"({"meetingId":"x"})",
            "參數錯誤：unknown field `meetingId`, expected one of `meeting_id`, `include_summary`, `include_notes`, "
            "`include_transcript`, `transcript_from_seconds`, `transcript_to_seconds`, `transcript_offset`, "
            "`max_transcript_chars`"},
           {"search_meetings", R"({"query":"a","limit":"10"})",
            "參數錯誤：invalid type: string \"10\", expected u64"},
           {"search_meetings", R"({"query":"a","limit":10.0})",
            "參數錯誤：invalid type: floating point `10.0`, expected u64"},
           {"search_meetings", R"({"query":"a","limit":1e1})",
            "參數錯誤：invalid type: floating point `10.0`, expected u64"},
           {"list_open_items", R"({"limit":-1})", "參數錯誤：invalid value: integer `-1`, expected u64"},
           {"search_meetings", R"({"limit":-1})", "參數錯誤：invalid value: integer `-1`, expected u64"},
           {"list_meetings", R"({"limit":-1})", "ok"},
           {"list_meetings", R"({"offset":9223372036854775808})",
            "參數錯誤：invalid value: integer `9223372036854775808`, expected i64"},
           {"get_meeting", R"({"transcript_from_seconds":90})", "ok"},
           {"get_meeting", R"({"transcript_from_seconds":"90"})",
            "參數錯誤：invalid type: string \"90\", expected f64"},
           {"get_meeting", R"({"include_summary":1})", "參數錯誤：invalid type: integer `1`, expected a boolean"},
           {"get_meeting", R"({"include_summary":"yes"})",
            "參數錯誤：invalid type: string \"yes\", expected a boolean"},
           {"get_meeting", R"({"include_summary":null})", "ok"},
           {"search_meetings", R"({"query":null})", "參數錯誤：invalid type: null, expected a string"},
           {"search_meetings", R"({"meeting_ids":null})", "參數錯誤：invalid type: null, expected a sequence"},
           {"search_meetings", R"({"kinds":null})", "ok"},
           {"search_meetings", R"({"meeting_ids":["a",1]})", "參數錯誤：invalid type: integer `1`, expected a string"},
           {"search_meetings", R"({"kinds":{"a":1}})", "參數錯誤：invalid type: map, expected a sequence"},
           {"get_project_summary", R"({"max_updates":[1]})", "參數錯誤：invalid type: sequence, expected u64"},
           {"get_meeting", R"("x\t\"y")", "參數錯誤：invalid type: string \"x\\t\\\"y\", expected struct GetMeetingArgs"},
           {"list_meetings", R"(true)", "參數錯誤：invalid type: boolean `true`, expected struct ListMeetingsArgs"},
           {"search_meetings", R"({"zeta":1,"limit":"x"})", "參數錯誤：invalid type: string \"x\", expected u64"},
           {"search_meetings", R"({"aaa":1,"limit":"x"})",
            "參數錯誤：unknown field `aaa`, expected one of `query`, `date_from`, `date_to`, `project_id`, "
            "`meeting_ids`, `kinds`, `infer_dates`, `limit`"},
           {"list_meetings", R"(["2024-05-01", null, "p1"])", "ok"},
           {"list_open_items", R"(["p", 3, 4])", "參數錯誤：invalid length 3, expected fewer elements in array"},
           {"list_open_items", R"(["p", "x", 4])", "參數錯誤：invalid type: string \"x\", expected u64"},
           {"get_meeting", R"([null])", "參數錯誤：invalid type: null, expected a string"},
       }) {
    EXPECT_EQ(read(tool, arguments), result) << tool << " " << arguments;
  }
}

// EXPECT_FALSE on an optional asks whether a value is present, not what it is. That is why a given
// `false` or 0 is compared with EXPECT_EQ further down.
TEST(ToolArguments, keep_absent_fields_apart_from_given_ones) {
  auto empty = read_get_meeting_args(Json::object());
  ASSERT_TRUE(empty);
  // A missing meeting_id is no failure for the reader; it comes out as an empty string.
  EXPECT_EQ(empty->meeting_id, "");
  EXPECT_FALSE(empty->include_summary);
  EXPECT_FALSE(empty->transcript_offset);

  // Null keeps its place in the array, so "p1" still lands in the third field, and the fields
  // after the last element stay absent.
  auto by_position = read_list_meetings_args(read_json(R"(["2024-05-01", null, "p1"])"));
  ASSERT_TRUE(by_position);
  EXPECT_EQ(by_position->date_from, "2024-05-01");
  EXPECT_FALSE(by_position->date_to);
  EXPECT_EQ(by_position->project_id, "p1");
  EXPECT_FALSE(by_position->limit);

  // The reader passes values on untouched: spaces around the query, the empty id and the limit 0
  // all survive. search_meetings later drops the blank id and raises the limit to 1.
  auto search = read_search_args(read_json(R"({"query":" q ","meeting_ids":["a",""],"infer_dates":false,"limit":0})"));
  ASSERT_TRUE(search);
  EXPECT_EQ(search->query, " q ");
  EXPECT_EQ(search->meeting_ids, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(search->infer_dates, false);
  EXPECT_EQ(search->limit, 0u);
  EXPECT_FALSE(search->kinds);

  // 90 is a JSON integer and 90.5 a float, and both arrive as doubles. Each has an exact binary
  // form, so comparing with EXPECT_EQ is sound.
  auto seconds = read_get_meeting_args(read_json(R"({"transcript_from_seconds":90,"transcript_to_seconds":90.5})"));
  EXPECT_EQ(seconds->transcript_from_seconds, 90.0);
  EXPECT_EQ(seconds->transcript_to_seconds, 90.5);
}

}  // namespace
}  // namespace tovrinax::mcp
