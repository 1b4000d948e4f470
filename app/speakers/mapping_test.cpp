// The pure rules of speaker analysis: line labels, line cuts, speaker numbers carried over, the
// folding of short clusters, the reading of the helper's reply, and the settings file.
#include "speakers/analysis_records.hpp"
#include "speakers/mapping.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::speakers {
namespace {

using Turns = std::vector<DiarizationTurn>;

// The line runs from 10 to 20 s, so a second of overlap is worth a tenth: voice 1 speaks from 10
// to 16, that is 6 of 10 s, and wins with 0.6. A turn that merely stands near lends its voice at a
// fixed 0.3, whatever the gap up to one second.
TEST(LineLabels, the_voice_with_most_of_the_line_wins_and_a_near_turn_lends_its_voice) {
  struct Case {
    Turns turns;
    std::optional<std::uint32_t> cluster;
    double confidence;
  };
  std::vector<Case> cases{
      {{{0, 20, 3}}, 3, 1.0},
      {{{0, 16, 1}, {16, 20, 2}}, 1, 0.6},
      {{{10, 15, 2}, {15, 20, 1}}, 1, 0.5},  // equal shares: the lower number
      {{{21, 25, 4}}, 4, 0.3},               // starts 1.0 s after the line
      {{{21.01, 25, 4}}, std::nullopt, 0.0},
      {{{0, 9.5, 5}}, 5, 0.3},  // ends 0.5 s before
      {{{0, 10, 6}}, 6, 0.3},   // only touches: no overlap, gap 0
      {{}, std::nullopt, 0.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto labels = label_line_spans({{"t", 10, 20}}, cases[i].turns);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].id, "t");
    EXPECT_EQ(labels[0].cluster, cases[i].cluster) << i;
    EXPECT_NEAR(labels[0].confidence, cases[i].confidence, 1e-9) << i;
  }
}

// No separator goes between the pieces, so equality with the line shows that a cut neither lost
// nor doubled a character, spaces included.
std::string joined(const std::vector<LinePiece>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece.text;
  return text;
}

TEST(LineCuts, an_english_line_is_cut_after_the_comma_near_the_speaker_change) {
  std::string text = "Hello world, one two six";
  // Spread over the 19 letters, the comma after the tenth stands at about 3.2 s of 6, so 1.2 s
  // from the change at 2 s. The gap after the first word, at about 1.6 s, is nearer, yet the comma
  // is preferred within its 2 s reach.
  auto pieces = split_line_by_turns(text, 0, 6, {{0, 2, 0}, {2, 6, 1}});
  ASSERT_EQ(pieces.size(), 2u);
  // The pieces meet at the turn's own boundary, 2 s, not at a time estimated from the text.
  EXPECT_EQ(pieces[0], (LinePiece{"Hello world, ", 0, 2}));
  EXPECT_EQ(pieces[1], (LinePiece{"one two six", 2, 6}));
}

TEST(LineCuts, a_chinese_line_is_cut_between_characters_preferring_a_sentence_end) {
  std::string text = "大家好今天開會。我們先討論預算吧";
  auto pieces = split_line_by_turns(text, 0, 8, {{0, 3.5, 0}, {3.5, 8, 1}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].text, "大家好今天開會。");
  EXPECT_EQ(joined(pieces), text);
  EXPECT_EQ(pieces[1].start, 3.5);
  EXPECT_EQ(pieces[1].end, 8);
}

TEST(LineCuts, lines_that_stay_whole) {
  struct Case {
    const char* why;
    std::string text;
    double start, end;
    Turns turns;
  };
  // Two pieces of at least 1.5 s need 3 s, so a line of 2.9 s cannot be cut. In the last case the
  // one space comes after 26 of 29 letters, about 9 s in, which is 5 s away from the change at 4
  // s.
  std::vector<Case> cases{
      {"one voice", "one two three four", 0, 6, {{0, 6, 1}}},
      {"shorter than two 1.5 s segments", "one two three", 0, 2.9, {{0, 1.45, 0}, {1.45, 2.9, 1}}},
      {"the other voice nested inside the main one", "one two three four five", 0, 6, {{0, 6, 0}, {2, 4, 1}}},
      {"a 1 s turn touching the main voice on both sides", "one two three four five six", 0, 6,
       {{0, 2.5, 0}, {2.5, 3.5, 1}, {3.5, 6, 0}}},
      {"no letters or digits", "... ,,, !!!", 0, 6, {{0, 3, 0}, {3, 6, 1}}},
      {"no allowed cut within 3 s", "abcdefghijklmnopqrstuvwxyz abc", 0, 10, {{0, 4, 0}, {4, 10, 1}}},
  };
  for (const auto& c : cases) EXPECT_TRUE(split_line_by_turns(c.text, c.start, c.end, c.turns).empty()) << c.why;
}

TEST(LineCuts, a_short_turn_with_silences_around_it_keeps_its_piece) {
  std::string text = "aaa bbb ccc ddd eee fff ggg hhh iii jjj";
  // The middle turn lasts only 1 s, but the cuts fall halfway through the silences: (3.5 + 4) / 2
  // = 3.75 and (5 + 5.5) / 2 = 5.25. That makes a piece of exactly 1.5 s, the least allowed.
  // Without silences it would stay at 1 s, as in the touching case above.
  auto pieces = split_line_by_turns(text, 0, 10, {{0, 3.5, 0}, {4, 5, 1}, {5.5, 10, 0}});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(joined(pieces), text);
  EXPECT_EQ(pieces[1].start, 3.75);
  EXPECT_EQ(pieces[1].end, 5.25);
}

TEST(SpeakerNumbers, a_new_voice_continues_the_most_similar_earlier_speaker) {
  Embedding a{1, 0, 0}, b{0, 1, 0}, near_a{0.9f, 0.1f, 0};
  auto numbers = carry_over_speaker_numbers({{2, a}}, {b, near_a});
  // No earlier speaker is like b, so it takes 1, the lowest number that no continuing voice holds.
  // The 0 beside number 2 is an index into the earlier speakers.
  EXPECT_EQ(numbers, (std::vector<CarriedNumber>{{1, std::nullopt}, {2, 0}}));
  // Two new voices like the same earlier one: the closer continues it, the other gets a fresh number.
  numbers = carry_over_speaker_numbers({{1, a}}, {near_a, a});
  EXPECT_EQ(numbers, (std::vector<CarriedNumber>{{2, std::nullopt}, {1, 0}}));
  // Without centroids nothing is continued.
  numbers = carry_over_speaker_numbers({{1, std::nullopt}}, {a, std::nullopt});
  // Number 1 is given out again, because the earlier speaker who had it is not continued.
  EXPECT_EQ(numbers, (std::vector<CarriedNumber>{{1, std::nullopt}, {2, std::nullopt}}));
}

TEST(ShortClusters, a_voice_with_at_most_five_seconds_joins_its_nearest_long_voice) {
  Turns turns{{0, 40, 0}, {40, 43, 1}, {43, 63, 2}, {63, 68, 3}, {68, 73.01, 4}};
  std::vector<ClusterCentroid> centroids{{0, Embedding{1, 0}}, {1, Embedding{0.1f, 1}}, {2, Embedding{0, 1}},
                                         {3, std::nullopt}, {4, Embedding{1, 0}}};
  // The turns are rewritten in place and the ids that went away are returned. Exactly 5 s, as in
  // cluster 3, still counts as short.
  auto folded = fold_short_clusters(turns, centroids);
  EXPECT_EQ(folded, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(turns[1].cluster, 2u);  // by centroid
  // It touches cluster 2 before it and cluster 4 after it, both without a gap, and the earlier one
  // takes it.
  EXPECT_EQ(turns[3].cluster, 2u);  // without a centroid: the turn next to it in time
  EXPECT_EQ(turns[4].cluster, 4u);  // 5.01 s is long

  std::vector<DiarizationCluster> clusters{{0}, {1}, {2}, {3}, {4}, {9}};
  remove_folded_clusters(clusters, folded);
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(clusters.back().id, 9u);

  Turns all_short{{0, 3, 0}, {3, 6, 1}};
  EXPECT_TRUE(fold_short_clusters(all_short, {}).empty());
}

TEST(DiarizeReply, is_read_strictly_where_it_matters) {
  // What does not matter is let through: the text inside the centroid is skipped, the unknown key
  // ignored, a whole number read as seconds, and a missing speech time taken as 0.
  auto parsed = parse_diarization_reply(InterfaceLanguage::zh_tw, Json::parse(
      R"({"turns":[{"start":3,"end":4.5,"cluster":1}],"clusters":[{"id":1,"centroid":[0.5,"x",0.25]},{"id":2,"centroid":null}],"passes":"any"})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->turns, (Turns{{3.0, 4.5, 1}}));
  EXPECT_EQ(parsed->clusters[0].centroid, (Embedding{0.5f, 0.25f}));
  EXPECT_EQ(parsed->clusters[0].speech_seconds, 0.0);
  EXPECT_FALSE(parsed->clusters[1].centroid);
  EXPECT_TRUE(parse_diarization_reply(InterfaceLanguage::zh_tw, Json::parse(R"({"turns":[],"clusters":[]})")));
  // A cluster number must be a non-negative JSON integer, so even 1.0 is refused; both lists must
  // be there, and a cluster needs its id.
  for (const char* bad : {R"({"turns":[{"start":0,"end":1,"cluster":1.0}],"clusters":[]})",
                          R"({"turns":[{"start":0,"end":1,"cluster":-1}],"clusters":[]})",
                          R"({"turns":[{"start":0,"end":1,"cluster":"1"}],"clusters":[]})",
                          R"({"turns":[]})", R"({"turns":[],"clusters":[{"speech_seconds":3}]})"})
    EXPECT_EQ(parse_diarization_reply(InterfaceLanguage::fr, Json::parse(bad)).error(),
              lookup_message(InterfaceLanguage::fr, malformed_reply_key))
        << bad;
}

TEST(RunSummary, the_count_mismatch_names_the_expected_range_only_when_missed) {
  using Range = std::optional<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(count_mismatch(4, 2, 3), (Range{{2, 3}}));
  EXPECT_EQ(count_mismatch(3, 2, 3), std::nullopt);
  // A lone bound stands for both ends, so 3 voices against a minimum of 2 alone is a miss.
  EXPECT_EQ(count_mismatch(3, 2, std::nullopt), (Range{{2, 2}}));
  EXPECT_EQ(count_mismatch(2, std::nullopt, 3), (Range{{3, 3}}));
  EXPECT_EQ(count_mismatch(0, 2, 3), std::nullopt);
  EXPECT_EQ(count_mismatch(9, std::nullopt, std::nullopt), std::nullopt);
  RunSummary summary;
  summary.device = "CPU（4 執行緒）";
  EXPECT_EQ(write_json(run_summary_to_json(summary)),
            R"({"num_clusters":0,"rows_labelled":0,"rows_unlabelled":0,"dropped_names":[],"auto_named":0,)"
            R"("suggested":0,"match_warning":null,"device":"CPU（4 執行緒）","device_note":null,)"
            R"("analysis_seconds":null,"count_mismatch":null})");
}

TEST(AnalysisSettings, a_file_that_breaks_a_rule_reads_as_the_defaults) {
  tovrinax::testing::TempDir folder;
  auto load = [&](const std::string& text) {
    std::ofstream(folder / diarization_settings_file) << text;
    return load_diarization_settings(folder.path());
  };
  EXPECT_EQ(load_diarization_settings(std::nullopt), DiarizationSettings{});
  EXPECT_EQ(load(R"({"threads": 4})"), (DiarizationSettings{false, 4}));
  EXPECT_EQ(load(R"({"useCpu": true, "other": 1})"), (DiarizationSettings{true, 0}));
  // All but one of these carry a valid useCpu of true, so a reader that kept the good half of a
  // broken file would give true here instead of the defaults.
  for (const char* bad : {R"({"useCpu": true, "threads": -1})", R"({"useCpu": true, "threads": 1.5})",
                          R"({"useCpu": true, "threads": 5000000000})", R"({"useCpu": true, "threads": "4"})",
                          R"({"useCpu": "yes"})", R"({"useCpu": true, "threads": 2, "threads": 3})",
                          R"({"useCpu": true} x)"})
    EXPECT_EQ(load(bad), DiarizationSettings{}) << bad;

  ASSERT_TRUE(save_diarization_settings(folder.path(), {true, 64}));
  EXPECT_EQ(load_diarization_settings(folder.path()), (DiarizationSettings{true, 64}));
  std::ifstream saved(folder / diarization_settings_file);
  std::string line;
  int lines = 0;
  while (std::getline(saved, line)) ++lines;
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(analysis_threads({false, 64}), 64u);
  EXPECT_EQ(cpu_analysis_plan(InterfaceLanguage::zh_tw, 4).label, "CPU（4 執行緒）");
}

TEST(AnalysisSettings, the_default_thread_count_follows_the_cores_and_the_affinity) {
  // One core is left free, so 8 give 7 and 3 give 2, but the count does not sink below 2 and 16
  // cores stop at 8. The second argument can only lower it: 3 there brings 8 down to 3.
  EXPECT_EQ(default_analysis_threads_for(8, std::nullopt), 7u);
  EXPECT_EQ(default_analysis_threads_for(2, 16), 2u);
  EXPECT_EQ(default_analysis_threads_for(3, 16), 2u);
  EXPECT_EQ(default_analysis_threads_for(16, 32), 8u);
  EXPECT_EQ(default_analysis_threads_for(16, 3), 3u);
}

}  // namespace
}  // namespace tovrinax::speakers
