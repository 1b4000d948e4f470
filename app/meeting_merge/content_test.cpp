#include "meeting_merge/content.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_merge {
namespace {

Json note(const std::string& text, Json time = nullptr) { return Json{{"text", text}, {"time_sec", std::move(time)}}; }

TEST(MergeNotes, blank_tails_go_the_separator_stands_between_and_times_move) {
  struct Case {
    const char* name;
    Json first, second;
    std::optional<std::string> separator;
    Json expected;
  };
  const Json a_and_blanks = Json::array({note("a", 1.0), note(""), note("  ")});
  const std::vector<Case> cases = {
      {"separator", a_and_blanks, Json::array({note("b", 5.0)}), "—",
       Json::array({note("a", 1.0), note("—"), note("b", 605.0)})},
      {"no separator", a_and_blanks, Json::array({note("b")}), std::nullopt, Json::array({note("a", 1.0), note("b")})},
      {"first only blank", Json::array({note(" "), note("\u3000")}), Json::array({note("b", 1.0), note("")}), "—",
       Json::array({note("b", 601.0), note("")})},
      {"second only blank keeps first as it was", a_and_blanks, Json::array({note(" "), note("")}), "—", a_and_blanks},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_my_notes(c.first, c.second, 600.0, c.separator), c.expected) << c.name;
}

TEST(MergeAssistantRecord, appends_shifted_items_and_renames_only_clashing_ids) {
  Json first = Json::parse(R"({"version":1,"sessionId":"s1","meetingId":"A","projectId":"p1",
    "notes":{"keyPoints":[{"text":"x","t":1}],"decisions":[],"numbers":[],"todos":[],"coveredUntil":1200,"revision":2,"updatedAt":null},
    "suggestions":[{"id":"s1","t":3,"text":"first"}],"qa":[],"myNotes":[]})");
  Json second = Json::parse(R"({"version":1,"sessionId":"s2","meetingId":"B","projectId":"p2",
    "notes":{"keyPoints":[{"text":"A","t":5},{"text":"B","t":null}],"coveredUntil":300,"revision":3,"updatedAt":"u2"},
    "suggestions":[{"id":"s1","t":4,"kind":"k","sources":[{"t":9}]},{"id":"s2","t":null}],
    "qa":[{"id":"q1","t":7}]})");
  merge_meeting_content_with_offset(first, second, 1000.0, std::nullopt);
  EXPECT_EQ(first["notes"]["keyPoints"],
            Json::parse(R"([{"text":"x","t":1},{"text":"A","t":1005.0},{"text":"B","t":null}])"));
  EXPECT_EQ(first["notes"]["coveredUntil"], 1300.0);
  EXPECT_EQ(first["notes"]["revision"], 5);
  EXPECT_EQ(first["notes"]["updatedAt"], "u2");
  ASSERT_EQ(first["suggestions"].size(), 3u);
  EXPECT_EQ(first["suggestions"][1]["id"], "s1-b");
  EXPECT_EQ(first["suggestions"][1]["t"], 1004.0);
  EXPECT_EQ(first["suggestions"][1]["sources"][0]["t"], 9) << "other fields are copied unchanged";
  EXPECT_EQ(first["suggestions"][2]["id"], "s2");
  EXPECT_EQ(first["qa"][0]["id"], "q1") << "an id the first record never used stays";
  EXPECT_EQ(first["projectId"], "p1");
  EXPECT_EQ(first["sessionId"], "s1");
}

TEST(MergeSpeakers, keys_follow_voiceprints_then_number_on_in_byte_order) {
  std::vector<SpeakerRef> primary = {{"mic:1", "V"}, {"mic:2", {}}, {"system:1", {}}};
  std::vector<SpeakerRef> secondary = {{"mic:1", "V"}, {"mic:2", {}},       {"mic:10", {}},
                                       {"system:1", {}}, {"unknown", {}}, {"mic:unknown", {}}};
  std::map<std::string, std::string> expected = {{"mic:1", "mic:1"},       {"mic:10", "mic:3"},  {"mic:2", "mic:4"},
                                                 {"mic:unknown", "mic:unknown"}, {"system:1", "system:2"},
                                                 {"unknown", "unknown"}};
  EXPECT_EQ(build_speaker_map(primary, secondary), expected);
  EXPECT_EQ(build_speaker_map({}, {{"system:2", {}}}), (std::map<std::string, std::string>{{"system:2", "system:1"}}));

  // Names as the people page counts them (trimmed, any letter case): the same person on the same
  // side joins the receiving meeting's speaker; another person under a key without a number gets a
  // voice of its own instead of taking the receiving speaker's name.
  struct Named {
    const char* what;
    std::vector<SpeakerRef> primary;
    std::vector<SpeakerRef> secondary;
    std::map<std::string, std::string> expected;
  };
  for (const auto& c : std::vector<Named>{
           {"another person under the same side key",
            {{"mic", {}, "Me"}, {"system", {}, "Bob"}},
            {{"mic", {}, "Me"}, {"system", {}, "Cleo"}},
            {{"mic", "mic"}, {"system", "system:1"}}},
           {"numbered on behind the side's voices",
            {{"system", {}, "Bob"}, {"system:1", {}, "Dan"}, {"system:4", {}, {}}},
            {{"system", {}, "Cleo"}, {"system:1", {}, {}}},
            {{"system", "system:5"}, {"system:1", "system:6"}}},
           {"the same name joins, whatever its key",
            {{"system:1", {}, "Ann Lee"}, {"system:2", {}, "Bob"}},
            {{"system", {}, " ann lee "}, {"system:1", {}, "Bob"}, {"system:2", {}, "Cleo"}},
            {{"system", "system:1"}, {"system:1", "system:2"}, {"system:2", "system:3"}}},
           {"a name on the other side does not join",
            {{"mic", {}, "Ann"}},
            {{"system", {}, "Ann"}},
            {{"system", "system"}}},
           {"an unnamed speaker on either side keeps the key",
            {{"system", {}, "Bob"}, {"unknown", {}, {}}},
            {{"system", {}, {}}, {"unknown", {}, "Cleo"}, {"mic:unknown", {}, "Dee"}},
            {{"mic:unknown", "mic:unknown"}, {"system", "system"}, {"unknown", "unknown"}}},
           {"a voiceprint wins over a name",
            {{"system:1", "V", "Ann"}, {"system:2", {}, "Bob"}},
            {{"system:7", "V", "Bob"}},
            {{"system:7", "system:1"}}},
       })
    EXPECT_EQ(build_speaker_map(c.primary, c.secondary), c.expected) << c.what;

  struct Split {
    std::string key;
    std::optional<std::pair<std::string, std::uint32_t>> expected;
  };
  for (const auto& c : std::vector<Split>{{"mic:12", std::pair{"mic", 12u}},
                                          {"mic:+3", std::pair{"mic", 3u}},
                                          {"mic", {}},
                                          {"mic:unknown", {}},
                                          {"mic:", {}},
                                          {"mic:-1", {}},
                                          {"a:b:1", {}},
                                          {"mic:4294967296", {}}})
    EXPECT_EQ(split_numbered_speaker_key(c.key), c.expected) << c.key;
}

TEST(MergeSharing, the_combined_state_is_what_both_meetings_allow) {
  struct Case {
    ShareState target, other, expected;
  };
  const std::vector<Case> cases = {
      {{1, {}}, {1, {}}, {1, {}}},
      {{1, {"x@a"}}, {1, {}}, {1, {}}},
      {{2, {}}, {5, {"x@a"}}, {2, {}}},
      {{3, {}}, {4, {"x@a"}}, {2, {}}},
      {{5, {"one@a", "two@a"}}, {4, {"one@a"}}, {4, {"one@a"}}},
      {{5, {"one@a", "two@a"}}, {5, {"two@a", "three@a"}}, {5, {"two@a"}}},
      {{4, {"one@a"}}, {4, {"two@a"}}, {2, {}}},
      {{5, {"one@a"}}, {5, {"ONE@a"}}, {5, {}}},
      {{4, {"a@a", "b@a"}}, {4, {"b@a", "a@a"}}, {4, {"a@a", "b@a"}}},
  };
  for (const auto& c : cases) {
    auto got = combine_share_states(c.target, c.other);
    EXPECT_EQ(got, c.expected) << c.target.level << " with " << c.other.level;
  }
}

}  // namespace
}  // namespace tovrinax::meeting_merge
