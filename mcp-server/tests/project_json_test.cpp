/*
 * Checks how strictly the stored project texts are read: read_project_items_mcp for the list of
 * items and read_progress_update_mcp for the record of one comparison. Both return a result that
 * either holds the whole parsed value or an error, so the tables pair a text with whether it
 * reads. The tests after the tables look at the values themselves, mainly at what missing, null
 * and positional fields turn into. The helpers build a minimal valid text, and a case then adds
 * the one thing it is about.
 */
#include "projects/project_json.hpp"

#include <gtest/gtest.h>

namespace tovrinax::mcp {
namespace {

// The smallest source that reads: its other fields may be missing.
const std::string source = R"({"meetingId":"m1","meetingTitle":"T","meetingDate":"2024-05-01"})";

// `extra` is placed after the last field, so it must begin with its own comma. `kind` is raw JSON
// and brings its own quotes, which lets a case pass an object there.
std::string item(const std::string& extra = "", const std::string& kind = R"("todo")") {
  return R"({"id":"i1","kind":)" + kind + R"(,"text":"Do it","status":"open","originMeetingId":"m1",)"
         R"("originMeetingTitle":"T","originMeetingDate":"2024-05-01","sources":[)" + source + "]" + extra + "}";
}

TEST(ProjectItemsJson, reads_objects_and_arrays_and_fails_the_whole_text_on_one_bad_value) {
  struct Case {
    std::string text;
    bool reads;
  };
  // A kind may be a string or an object with one key whose value is null. Unknown keys are
  // skipped, even twice, but a known key given twice fails. In the positional form eight elements
  // are enough, since history and the resolved meeting may be left off; seven are too few and
  // eleven too many. Null is accepted for resolvedMeetingId but not for history.
  for (const auto& [text, reads] : std::vector<Case>{
           {"[]", true},
           {" \n[]\r\n ", true},
           {"[] x", false},
           {"", false},
           {"null", false},
           {"{}", false},
           {"[" + item() + "]", true},
           {"[" + item(R"(,"history":null)") + "]", false},
           {"[" + item(R"(,"resolvedMeetingId":null)") + "]", true},
           {"[" + item("", R"("Todo")") + "]", false},
           {"[" + item("", R"({"todo":null})") + "]", true},
           {"[" + item("", R"({"todo":1})") + "]", false},
           {"[" + item("", R"({"todo":null,"issue":null})") + "]", false},
           {"[" + item(R"(,"x":{"deep":[1,{"y":null}]},"x":2)") + "]", true},
           {"[" + item(R"(,"text":"again")") + "]", false},
           {"[" + item() + ",{\"id\":\"i2\"}]", false},
           {R"([["i1","info","Fact","noted","m1","T","2024-05-01",[]]])", true},
           {R"([["i1","info","Fact","noted","m1","T","2024-05-01"]])", false},
           {R"([["i1","info","Fact","noted","m1","T","2024-05-01",[],[],null,"extra"]])", false},
       }) {
    EXPECT_EQ(read_project_items_mcp(text).has_value(), reads) << text;
  }
}

TEST(ProjectItemsJson, takes_every_field_and_its_defaults) {
  // The first item is an object with its optional fields given, the second an array that stops
  // after its sources, so the second shows the defaults.
  auto items = read_project_items_mcp(
      "[" +
      item(R"(,"history":[{"meetingId":"m2","meetingDate":"d","before":"a","after":"b"}],"resolvedMeetingId":"")") +
      R"(,["i2","decision","D","resolved","m1","T","d",[["m1","T","d",null,null,null,null]]]])");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  const auto& first = (*items)[0];
  EXPECT_EQ(first.kind, ItemKind::todo);
  EXPECT_EQ(first.status, ItemStatus::open);
  ASSERT_EQ(first.history.size(), 1u);
  EXPECT_EQ(first.history[0].after, "b");
  // An empty string stays a value of its own; the second item below, which leaves the field out,
  // has none.
  EXPECT_EQ(first.resolved_meeting_id, "");
  const auto& second = (*items)[1];
  EXPECT_EQ(second.kind, ItemKind::decision);
  EXPECT_TRUE(second.history.empty());
  EXPECT_FALSE(second.resolved_meeting_id);
  ASSERT_EQ(second.sources.size(), 1u);
  EXPECT_FALSE(second.sources[0].section);
  EXPECT_FALSE(second.sources[0].start_time);
}

TEST(ProjectItemsJson, source_counts_and_numbers_have_their_own_rules) {
  // Puts `extra` inside the source object, not inside the item as item() does.
  auto source_with = [](const std::string& extra) {
    return R"([{"id":"i","kind":"info","text":"t","status":"open","originMeetingId":"m","originMeetingTitle":"T",)"
           R"("originMeetingDate":"d","sources":[{"meetingId":"m","meetingTitle":"T","meetingDate":"d")" +
           extra + "}]}]";
  };
  auto read = [&](const std::string& extra) { return read_project_items_mcp(source_with(extra)); };
  EXPECT_EQ(read(R"(,"sectionIndex":3)")->at(0).sources[0].section_index, 3u);
  // A section index must be written as a non-negative integer, so 3.0 fails although it is a whole
  // number. A start time may be any number, so 12 reads as 12.0 further down, but not a string.
  // The last case repeats a key that the source already has.
  for (auto bad : {R"(,"sectionIndex":3.0)", R"(,"sectionIndex":-1)", R"(,"sectionIndex":"3")", R"(,"startTime":"12")",
                   R"(,"meetingId":"m")"}) {
    EXPECT_FALSE(read(bad)) << bad;
  }
  EXPECT_EQ(read(R"(,"startTime":12)")->at(0).sources[0].start_time, 12.0);
  // Keys are case-sensitive: "MeetingId" is a key of another version, and "meetingId" is missing.
  EXPECT_FALSE(read_project_items_mcp(R"([{"id":"i","kind":"info","text":"t","status":"open","originMeetingId":"m",)"
                                      R"("originMeetingTitle":"T","originMeetingDate":"d",)"
                                      R"("sources":[{"MeetingId":"m","meetingTitle":"T","meetingDate":"d"}]}])"));
  // A positional source needs more than its three required values; the one in the test above reads
  // because it spells out the four nulls as well.
  EXPECT_FALSE(read_project_items_mcp(R"([{"id":"i","kind":"info","text":"t","status":"open","originMeetingId":"m",)"
                                      R"("originMeetingTitle":"T","originMeetingDate":"d","sources":[["m","T","d"]]}])"));
}

TEST(ProgressUpdateJson, requires_the_four_lists_and_defaults_the_warnings) {
  struct Case {
    std::string text;
    bool reads;
  };
  // Leaving out the warnings is allowed, but a null in their place is not. A change needs its
  // "after" too, and one number among the strings of "added" fails the whole update. The
  // positional form reads with the four lists alone.
  for (const auto& [text, reads] : std::vector<Case>{
           {R"({"added":["a"],"followUp":[],"resolved":[],"changed":[]})", true},
           {R"({"added":[],"followUp":[],"resolved":[],"changed":[],"warnings":["w"],"other":{"x":1}})" "\n", true},
           {"{}", false},
           {R"({"added":[],"followUp":[],"resolved":[],"changed":[],"warnings":null})", false},
           {R"({"added":[1],"followUp":[],"resolved":[],"changed":[]})", false},
           {R"({"added":[],"followUp":[],"resolved":[],"changed":[{"itemId":"i","before":"a"}]})", false},
           {R"({"added":[],"followUp":[],"resolved":[],"changed":[]}x)", false},
           {R"([[],[],[],[]])", true},
           {R"([[],[],[]])", false},
       }) {
    EXPECT_EQ(read_progress_update_mcp(text).has_value(), reads) << text;
  }
  // The keys come in another order than in the table, and the change is positional inside an
  // update that is an object: the two forms can be mixed.
  auto update = read_progress_update_mcp(
      R"({"changed":[["i1","before","after"]],"added":["a","b"],"followUp":["c"],"resolved":[]})");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->added, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(update->changed[0].after, "after");
  EXPECT_TRUE(update->warnings.empty());
}

}  // namespace
}  // namespace tovrinax::mcp
