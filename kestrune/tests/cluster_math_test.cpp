/*
 * Checks the clustering arithmetic on small hand-made segments and embeddings, without a model or
 * audio. A segment is start, end and speaker, in seconds; a centroid record is an optional
 * embedding, its speaker and the seconds behind it. renumber_speakers and merge_short_clusters
 * change their arguments in place, so their tests look at the lists after the call. Numbers are
 * chosen to lie at or close to the limits of the rules.
 */
#include "cluster_math.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune {
namespace {

// One segment per duration, back to back, speakers 1, 2, 3 ...
std::vector<Segment> speakers_with(std::initializer_list<float> seconds) {
  // Durations 20, 4 and 1 become 0-20 for speaker 1, 20-24 for speaker 2 and 24-25 for speaker 3,
  // so nothing overlaps and the total is the plain sum.
  std::vector<Segment> segments;
  float at = 0;
  std::int32_t speaker = 1;
  for (float s : seconds) {
    segments.push_back({at, at + s, speaker++});
    at += s;
  }
  return segments;
}

// An empty result means that the count k needs no forcing. Otherwise it is the bound to aim for: 1
// with bounds 2 to 5 gives 2, and 6 gives 5. When the bounds cross (minimum 5, maximum 3) the
// minimum wins, and a count of 0 with only a maximum of 3 gives 3.
TEST(ClusterMath, speaker_count_target_forces_the_count_into_the_bounds) {
  struct Case {
    int k;
    std::optional<int> min, max, expected;
  } cases[] = {
      {4, 2, std::nullopt, 2}, {2, 2, std::nullopt, std::nullopt}, {1, 2, 5, 2},
      {7, 5, 3, 5},            {0, std::nullopt, 3, 3},           {3, std::nullopt, std::nullopt, std::nullopt},
      {4, 2, 5, std::nullopt}, {6, 2, 5, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(speaker_count_target(c.k, c.min, c.max), c.expected) << c.k;
}

TEST(ClusterMath, dominance_and_second_pass_rules) {
  // The first speaker holds 20 of 25 s (80%) here and 20 of 26 s (about 77%) in the next line, one
  // on each side of the limit.
  EXPECT_TRUE(is_single_dominant(speakers_with({20, 4, 1})));
  EXPECT_FALSE(is_single_dominant(speakers_with({20, 6})));
  EXPECT_FALSE(is_single_dominant(speakers_with({10, 4})));  // under 16 s in all
  EXPECT_FALSE(is_single_dominant({}));

  // With 30 and 12 s held fixed, a third speaker of 3 s is accepted, but one of 6 or 10 s is not.
  EXPECT_TRUE(second_pass_acceptable(speakers_with({30, 12, 3})));
  EXPECT_FALSE(second_pass_acceptable(speakers_with({30, 12, 6})));
  EXPECT_FALSE(second_pass_acceptable(speakers_with({30, 12, 10})));
  EXPECT_TRUE(second_pass_acceptable(speakers_with({9, 8.5f})));
  EXPECT_FALSE(second_pass_acceptable({}));
}

TEST(ClusterMath, speech_sums_by_first_appearance_and_renumbering_follows_it) {
  std::vector<Segment> segments = {{0, 2, 7}, {2, 3, 4}, {3, 6, 7}, {6, 5, 9}};  // the last is reversed
  // Speaker 7 speaks for 2 + 3 = 5 s. The reversed segment adds 0 s rather than -1, yet its
  // speaker 9 is still listed and counted.
  auto durations = speaker_durations(segments);
  ASSERT_EQ(durations.size(), 3u);
  EXPECT_EQ(durations[0], (std::pair<std::int32_t, float>{7, 5.0f}));
  EXPECT_EQ(durations[2].second, 0.0f);
  EXPECT_EQ(count_distinct_speakers(segments), 3);

  // New numbers follow first appearance, not the old order: 7 becomes 1, 4 becomes 2 and 9 becomes
  // 3. The returned map leads from old to new.
  auto mapping = renumber_speakers(segments);
  EXPECT_EQ(segments[0].speaker, 1);
  EXPECT_EQ(segments[1].speaker, 2);
  EXPECT_EQ(segments[2].speaker, 1);
  EXPECT_EQ(segments[3].speaker, 3);
  EXPECT_EQ(mapping.at(9), 3);
}

TEST(ClusterMath, subtract_intervals_keeps_the_uncovered_pieces) {
  // The cuts leave 0-2, 3-5 and 6-9.9995; the last one runs past the end of the interval.
  auto pieces = subtract_intervals({0, 10}, {{2, 3}, {5, 6}, {9.9995f, 12}});
  ASSERT_EQ(pieces.size(), 3u);  // the piece of 0.0005 s at the end is dropped
  EXPECT_FLOAT_EQ(pieces[0].end, 2);
  EXPECT_FLOAT_EQ(pieces[1].start, 3);
  EXPECT_FLOAT_EQ(pieces[2].start, 6);
  EXPECT_TRUE(subtract_intervals({2, 4}, {{0, 10}}).empty());
  // These cuts only touch the ends of 2-4 and are not in time order; the interval stays in one
  // piece.
  EXPECT_EQ(subtract_intervals({2, 4}, {{4, 5}, {0, 2}}).size(), 1u);
}

TEST(ClusterMath, centroid_spans_take_clean_long_speech_up_to_a_minute) {
  // A speaker whose only turn lies inside another's falls back to its whole turn.
  std::vector<Segment> nested = {{0, 30, 1}, {10, 20, 2}};
  // Taking speaker 1's 0-30 away from speaker 2's 10-20 leaves nothing, hence the fallback.
  auto spans = centroid_spans(nested, 2);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_FLOAT_EQ(spans[0].start, 10);
  EXPECT_FLOAT_EQ(spans[0].end, 20);

  // Clean turns of 40, 35 and 20 s: two spans capped at 30 s make 60 s; the third is not used.
  std::vector<Segment> long_turns = {{0, 40, 1}, {100, 135, 1}, {200, 220, 1}, {50, 52, 2}};
  spans = centroid_spans(long_turns, 1);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_FLOAT_EQ(spans[0].start, 0);
  EXPECT_FLOAT_EQ(spans[0].end, 30);
  EXPECT_FLOAT_EQ(spans[1].start, 100);
  EXPECT_FLOAT_EQ(spans[1].end, 130);

  // At most 10 spans.
  std::vector<Segment> many;
  // Fifteen turns of 2 s are 30 s in all, below the 60 s limit, so it is the number of spans that
  // stops the selection.
  for (int i = 0; i < 15; ++i) many.push_back({i * 3.0f, i * 3.0f + 2.0f, 1});
  EXPECT_EQ(centroid_spans(many, 1).size(), 10u);

  // Turns all shorter than 0.8 s give no span.
  EXPECT_TRUE(centroid_spans({{0, 0.5f, 1}, {1, 1.7f, 1}}, 1).empty());
}

TEST(ClusterMath, cosine_and_weighted_mean) {
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0}, {2, 0}), 1.0f);
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0}, {0, 3}), 0.0f);
  // The 5 must stay out of the vector's length as well as the product; counted in the length, it
  // would bring the result down to about 0.27.
  EXPECT_FLOAT_EQ(cosine_similarity({1, 1, 5}, {1, 1}), 1.0f);  // over the shorter length
  // Empty and all-zero vectors have no direction; they give 0 instead of a division by zero.
  EXPECT_EQ(cosine_similarity({}, {1}), 0.0f);
  EXPECT_EQ(cosine_similarity({0, 0}, {1, 1}), 0.0f);

  // Each vector is scaled to length 1 before weighting: 3 x {1, 0} + 1 x {0, 5}/5 = {3, 1}, which
  // is then divided by its length, the root of 10. Unscaled, the sum would be {6, 5}.
  auto mean = weighted_mean_embedding({{{2, 0}, 3.0f}, {{0, 5}, 1.0f}});
  ASSERT_TRUE(mean);
  EXPECT_NEAR((*mean)[0], 3 / std::sqrt(10.0f), 1e-6);
  EXPECT_NEAR((*mean)[1], 1 / std::sqrt(10.0f), 1e-6);
  // No entries, or embeddings of different lengths, give no mean.
  EXPECT_FALSE(weighted_mean_embedding({}));
  EXPECT_FALSE(weighted_mean_embedding({{{1, 0}, 1.0f}, {{1, 0, 0}, 1.0f}}));
}

TEST(ClusterMath, short_speakers_fold_into_their_nearest_neighbour) {
  // Speaker 3 (2 s) is closest to speaker 2; speaker 2 keeps its centroid grown by 3's seconds.
  std::vector<Segment> segments = {{0, 10, 1}, {10, 20, 2}, {20, 22, 3}};
  std::vector<SpeakerCentroid> records = {
      {Embedding{1, 0, 0}, 1, 10}, {Embedding{0, 1, 0}, 2, 10}, {Embedding{0, 0.9f, 0.1f}, 3, 2}};
  // Speaker 3 has cosine 0.99 with speaker 2 and 0 with speaker 1, so its segment is relabelled 2
  // and the seconds become 10 + 2 = 12.
  merge_short_clusters(records, segments);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(segments[2].speaker, 2);
  EXPECT_FLOAT_EQ(records[1].centroid_seconds, 12);
  EXPECT_NEAR(cosine_similarity(*records[1].centroid, {0, 1, 0}), 1.0f, 0.01f);
}

TEST(ClusterMath, merge_rules_at_their_edges) {
  struct Case {
    const char* name;
    std::vector<SpeakerCentroid> records;
    std::size_t remaining;
    std::int32_t short_speaker_becomes;
  };
  const float half = 0.5f;
  // The vector has length 1, so its cosine with {1, 0} is simply its first component.
  const Embedding at_half{half, std::sqrt(1 - half * half)};  // cosine exactly 0.5 with {1, 0}
  // Speaker 3, with 2 s, is the short one in each case. It merges only above 0.5, not at it, and
  // needs a centroid on both sides.
  std::vector<Case> cases = {
      {"similarity exactly 0.5 keeps its own cluster",
       {{Embedding{1, 0}, 1, 10}, {Embedding{1, 0}, 2, 10}, {at_half, 3, 2}}, 3, 3},
      {"no centroid keeps its own cluster",
       {{Embedding{1, 0}, 1, 10}, {Embedding{1, 0}, 2, 10}, {std::nullopt, 3, 0}}, 3, 3},
      {"a tie goes to the later record",
       {{Embedding{1, 0}, 1, 10}, {Embedding{1, 0}, 2, 10}, {Embedding{1, 0}, 3, 2}}, 2, 2},
      {"no other centroid to merge into",
       {{std::nullopt, 1, 0}, {std::nullopt, 2, 0}, {Embedding{1, 0}, 3, 2}}, 3, 3},
  };
  for (auto& c : cases) {
    // The merge relabels segments, so each case starts from a fresh list.
    std::vector<Segment> segments = {{0, 10, 1}, {10, 20, 2}, {20, 22, 3}};
    merge_short_clusters(c.records, segments);
    EXPECT_EQ(c.records.size(), c.remaining) << c.name;
    EXPECT_EQ(segments[2].speaker, c.short_speaker_becomes) << c.name;
  }
}

TEST(ClusterMath, a_speaker_grown_by_a_merge_is_judged_by_its_new_speech) {
  // 1 (2 s) folds into 2 (2 s); 2 now has 4 s and stays; 3 (10 s) is never short.
  std::vector<Segment> segments = {{0, 2, 1}, {2, 4, 2}, {4, 14, 3}};
  std::vector<SpeakerCentroid> records = {
      {Embedding{1, 0}, 1, 2}, {Embedding{1, 0.1f}, 2, 2}, {Embedding{0, 1}, 3, 10}};
  // Speakers 1 and 2 have cosine 0.995, while 3 is far from both (0 and about 0.1). Removing the
  // record of 1 moves that of 2 to index 0.
  merge_short_clusters(records, segments);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].speaker, 2);
  EXPECT_EQ(segments[0].speaker, 2);
}

}  // namespace
}  // namespace kestrune
