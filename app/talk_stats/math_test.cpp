/*
 * Checks the talk statistics on hand-made segments, with no database or app. A table drives the
 * meeting totals and the order of speakers; separate tests follow the joining of turns, the pace
 * and its JSON form, the counting of words and CJK characters, and the rules that tell which
 * speaker keys need analysis and which speaker is the user.
 */
#include "talk_stats/math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrinax::talk_stats {
namespace {

// Stands for a missing time; a segment with one is dropped before anything is counted.
const double NaN = std::numeric_limits<double>::quiet_NaN();

StatsSegment seg(std::optional<std::string> speaker, double start, double end, std::string text = "") {
  return StatsSegment{std::move(text), std::move(speaker), start, end};
}

struct SpeakerExpectation {
  std::string key;
  double talk;
  std::uint64_t segments;
};

struct MeetingCase {
  const char* name;
  std::vector<StatsSegment> segments;
  std::optional<double> recorded;
  double threshold;
  // Silence is the length less the speech but not below 0: with 8 s of audio and a line of 10 s,
  // speech stays 10 and silence is 0.
  double length, speech, silence;
  std::uint64_t long_silences, segment_count;
  bool legacy, needs_analysis;
  std::vector<SpeakerExpectation> speakers;  // in result order
};

// A silence is long only when it exceeds the threshold. With lines at 0–10 and 15–20 in a 30 s
// recording and a threshold of 5, the 5 s gap does not count and the 10 s after the last line do.
TEST(MeetingTalkStatsTable, CountsSpeechSilencesAndSpeakers) {
  const std::vector<MeetingCase> cases = {
      {"mic and system with overlaps and a 10 s gap",
       {seg("mic", 0, 10), seg("system", 8, 14), seg("mic", 12, 15), seg("system", 25, 30), seg("mic", 29, 31)},
       std::nullopt, 5, 31, 21, 10, 1, 5, false, true,
       {{"mic", 15, 3}, {"system", 11, 2}}},
      {"nothing usable: times missing, empty or reversed",
       {seg("mic", NaN, 3), seg("mic", 4, 4), seg("mic", 9, 2)}, 12.0, 5, 12, 0, 12, 1, 0, true, false, {}},
      {"touching segments merge", {seg(std::nullopt, 0, 10), seg(std::nullopt, 10, 20)}, std::nullopt, 5, 20, 20, 0, 0,
       2, true, false, {}},
      {"a gap exactly at the threshold is not long; recorded length adds a trailing gap",
       {seg(std::nullopt, 0, 10), seg(std::nullopt, 15, 20)}, 30.0, 5, 30, 15, 15, 1, 2, true, false, {}},
      {"threshold 0 counts every gap", {seg(std::nullopt, 1, 2), seg(std::nullopt, 3, 4)}, std::nullopt, 0, 4, 2, 2, 2,
       2, true, false, {}},
      {"overlapping speakers both get the time", {seg("A", 0, 10), seg("B", 5, 15)}, std::nullopt, 5, 15, 15, 0, 0, 2,
       false, true, {{"A", 10, 1}, {"B", 10, 1}}},
      {"segments without speaker count as speech only", {seg(std::nullopt, 0, 8), seg("A", 10, 12)}, std::nullopt, 5, 12,
       10, 2, 0, 2, false, true, {{"A", 2, 1}}},
      {"a segment before zero counts from zero", {seg("mic", -3, 2)}, std::nullopt, 5, 2, 2, 0, 0, 1, false, false,
       {{"mic", 2, 1}}},
      {"a recorded length that is not usable falls back to the segments",
       {seg("mic", 0, 10)}, -4.0, 5, 10, 10, 0, 0, 1, false, false, {{"mic", 10, 1}}},
      {"a recording is as long as its audio, whatever its lines say",
       {seg("mic", 0, 10)}, 8.0, 5, 8, 10, 0, 0, 1, false, false, {{"mic", 10, 1}}},
      {"equal talk orders by key bytes; numbered keys need no analysis",
       {seg("mic:10", 0, 5), seg("mic:1", 5, 10), seg("system:0", 10, 12)}, std::nullopt, 5, 12, 12, 0, 0, 3, false,
       false, {{"mic:1", 5, 1}, {"mic:10", 5, 1}, {"system:0", 2, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = compute_meeting_talk_stats(c.segments, c.recorded, c.threshold);
    EXPECT_DOUBLE_EQ(stats.length_seconds, c.length);
    EXPECT_DOUBLE_EQ(stats.speech_seconds, c.speech);
    EXPECT_DOUBLE_EQ(stats.silence_seconds, c.silence);
    EXPECT_EQ(stats.long_silences, c.long_silences);
    EXPECT_EQ(stats.segment_count, c.segment_count);
    EXPECT_EQ(stats.legacy, c.legacy);
    EXPECT_EQ(stats.needs_analysis, c.needs_analysis);
    ASSERT_EQ(stats.speakers.size(), c.speakers.size());
    for (std::size_t i = 0; i < c.speakers.size(); ++i) {
      EXPECT_EQ(stats.speakers[i].speaker_key, c.speakers[i].key);
      EXPECT_DOUBLE_EQ(stats.speakers[i].talk_seconds, c.speakers[i].talk);
      EXPECT_EQ(stats.speakers[i].segments, c.speakers[i].segments);
      // The share is of the merged speech, so overlapping speakers can add up to more than 1: 10 s
      // each of 15 s gives two thirds apiece.
      EXPECT_DOUBLE_EQ(stats.speakers[i].share, c.speech > 0 ? c.speakers[i].talk / c.speech : 0);
    }
  }
}

TEST(MeetingTalkStatsTurns, JoinWithinTwoSecondsAndKeepTheEarlierOfEqualTurns) {
  // 0–5 and 6.5–9 join (1.5 s apart), 11.5 starts anew (2.5 s), a row without speaker does not
  // break the turn and 22 joins at exactly 2.0 s after 20: the longest turn is 11.5–22.5.
  auto stats = compute_meeting_talk_stats(
      {seg("A", 0, 5), seg("A", 6.5, 9), seg("A", 11.5, 20), seg(std::nullopt, 20.5, 21), seg("A", 22, 22.5)},
      std::nullopt, 5);
  ASSERT_EQ(stats.speakers.size(), 1u);
  // This turn lasts 11 s against the 9 s of the first, 0–9; the pauses inside a turn count towards
  // it.
  EXPECT_DOUBLE_EQ(stats.speakers[0].longest_turn.start, 11.5);
  EXPECT_DOUBLE_EQ(stats.speakers[0].longest_turn.end, 22.5);

  // Another speaker in between ends the turn; of two equally long turns the earlier stays.
  auto split = compute_meeting_talk_stats({seg("A", 0, 4), seg("B", 4.5, 5), seg("A", 5.5, 9.5)}, std::nullopt, 5);
  // A leads with 8 s of talk against B's 0.5 s. Its turns 0–4 and 5.5–9.5 both last 4 s, and only
  // a strictly longer one replaces the one kept.
  EXPECT_EQ(split.speakers[0].speaker_key, "A");
  EXPECT_DOUBLE_EQ(split.speakers[0].longest_turn.start, 0);
  EXPECT_DOUBLE_EQ(split.speakers[0].longest_turn.end, 4);

  // A turn starts at its first row's raw start, before zero.
  auto early = compute_meeting_talk_stats({seg("A", -3, -1), seg("A", 0, 2)}, std::nullopt, 5);
  // Talk time is clamped at zero where the turn is not: -3 to -1 adds no talk, yet the row at 0
  // comes 1 s later and joins its turn.
  EXPECT_DOUBLE_EQ(early.speakers[0].longest_turn.start, -3);
  EXPECT_DOUBLE_EQ(early.speakers[0].talk_seconds, 2);
}

TEST(MeetingTalkStatsPace, UnitsPerMinuteOverTalkTime) {
  std::string thirty_cjk;
  for (int i = 0; i < 30; ++i) thirty_cjk += "字";
  std::string twenty_words;
  for (int i = 0; i < 20; ++i) twenty_words += "word ";
  auto stats = compute_meeting_talk_stats({seg("A", 0, 25, thirty_cjk), seg("A", 30, 55, twenty_words),
                                           seg("B", -5, -1, "before zero")},
                                          std::nullopt, 5);
  ASSERT_EQ(stats.speakers.size(), 2u);
  EXPECT_EQ(stats.speakers[0].cjk_chars, 30u);
  EXPECT_EQ(stats.speakers[0].words, 20u);
  // 50 units in 25 + 25 = 50 s of talk make 60 a minute; the 5 s pause between the two rows is
  // left out.
  EXPECT_DOUBLE_EQ(stats.speakers[0].units_per_minute.value(), 60.0);
  // B's only row ends before zero, so there is no talk time to divide by and the pace stays unset.
  EXPECT_DOUBLE_EQ(stats.speakers[1].talk_seconds, 0);
  EXPECT_FALSE(stats.speakers[1].units_per_minute.has_value());
  auto json = to_json_value(stats);
  EXPECT_TRUE(json["speakers"][1]["unitsPerMinute"].is_null());
  // Keys keep the order of record_layout; sorted by name, "legacy" would come first.
  EXPECT_EQ(json.begin().key(), "lengthSeconds");
}

// Each expected pair is CJK characters, then words. A joiner holds a word together only when a
// word character follows: "rock'n'roll" is one word, "a--b" two, and the full stop splits "3.14"
// into two.
TEST(TextUnits, CountsCjkCharactersAndWords) {
  const std::vector<std::pair<std::string, TextUnits>> cases = {
      {"Hello, world", {0, 2}},       {"我們 use e-mail", {2, 2}},   {"ＡＢＣ", {0, 1}},
      {"don't don’t rock'n'roll", {0, 3}}, {"a--b", {0, 2}},      {"-x-", {0, 1}},
      {"2024 3.14", {0, 3}},          {"カタカナ한국어", {7, 0}},    {"naïve café", {0, 2}},
      {"abc中def", {1, 2}},           {"", {0, 0}},
      // Marks that are no letters continue the word before them: a Hindi virama and vowel sign,
      // a decomposed accent, Thai tone marks, and the zero-width non-joiner inside a Persian word.
      {"नमस्ते सब लोग", {0, 3}},      {"e\u0301te\u0301 ok", {0, 2}}, {"ไปกินข้าวกัน", {0, 1}},
      {"می\u200Cخواهم بروم", {0, 2}}, {"\u0301a \u200Cb", {0, 2}},
      // A vowel sign counted among the letters still starts no word of its own: after a space,
      // after a Chinese character or at the very start.
      {"\u093E ok", {0, 1}},         {"中\u093E", {1, 0}},          {"राम \u0947", {0, 1}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(count_text_units(text), expected) << text;
}

// A key is done with analysis when it is "mic" or has only digits after its colon. For the user, a
// shown name overrides the key, which decides just when the name is missing or blank.
TEST(SpeakerKeys, NeedsAnalysisAndWhoIsMe) {
  for (auto [key, needs] : std::vector<std::pair<std::string, bool>>{
           {"mic", false}, {"system:12", false}, {"system", true}, {"unknown", true}, {"mic:", true}, {"mic:unknown", true}})
    EXPECT_EQ(speaker_needs_analysis(key), needs) << key;

  EXPECT_TRUE(is_me_speaker("system:1", std::string("  我 "), std::nullopt));
  EXPECT_TRUE(is_me_speaker("system:1", std::string("Alice"), std::string("  alice ")));
  EXPECT_TRUE(is_me_speaker("system:1", std::string("E\u0301mile"), std::string("\u00C9MILE")));  // decomposed, as from a Mac
  EXPECT_FALSE(is_me_speaker("mic", std::string("Alice"), std::nullopt));
  // A blank own name folds to nothing and must match nobody.
  EXPECT_FALSE(is_me_speaker("system:1", std::string("Alice"), std::string("   ")));
  EXPECT_TRUE(is_me_speaker("mic", std::nullopt, std::nullopt));
  EXPECT_TRUE(is_me_speaker("mic", std::string(" "), std::nullopt));
  // Only the bare "mic" key stands for the user, not a numbered microphone speaker.
  EXPECT_FALSE(is_me_speaker("mic:0", std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tovrinax::talk_stats
