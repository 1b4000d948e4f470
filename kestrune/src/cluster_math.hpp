// The speaker rules applied on top of the library's diarization: speaker-count bounds, when a
// second run is worth it, which clean speech feeds each speaker's centroid, folding speakers with
// too little speech into their nearest neighbour, and numbering by first appearance. Pure
// functions over segments and vectors.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune {

using Embedding = std::vector<float>;

struct Segment {
  float start = 0;
  float end = 0;
  std::int32_t speaker = 0;
};

struct Span {
  float start = 0;
  float end = 0;
};

struct SpeakerCentroid {
  std::optional<Embedding> centroid;  // unit length
  std::int32_t speaker = 0;
  float centroid_seconds = 0;
};

struct WeightedEmbedding {
  Embedding embedding;
  float weight = 0;
};

// Divides by the Euclidean norm unless that is 1e-12 or less.
void l2_normalize(Embedding& v);

// The unit-length weighted sum of the unit-length items; nothing for no items or differing lengths.
std::optional<Embedding> weighted_mean_embedding(const std::vector<WeightedEmbedding>& items);

float segment_duration(const Segment& segment);
int count_distinct_speakers(const std::vector<Segment>& segments);

// The number of speakers to ask for when `k` lies outside the bounds; a lone bound asks for
// exactly that many. Nothing when no change is needed.
std::optional<int> speaker_count_target(int k, std::optional<int> min_speakers, std::optional<int> max_speakers);

// Speech of each speaker in order of first appearance.
std::vector<std::pair<std::int32_t, float>> speaker_durations(const std::vector<Segment>& segments);

// One voice above 5 s in a recording with at least 16 s of speech: the library probably merged
// several speakers.
bool is_single_dominant(const std::vector<Segment>& segments);

// A second run is kept when it found exactly two major speakers and no speaker in between.
bool second_pass_acceptable(const std::vector<Segment>& segments);

// Relabels 1, 2, 3 ... in order of first appearance; returns old label -> new label.
std::map<std::int32_t, std::int32_t> renumber_speakers(std::vector<Segment>& segments);

std::vector<Span> subtract_intervals(Span interval, const std::vector<Span>& others);

// At most 10 spans of this speaker's cleanest speech (not overlapping other speakers), longest
// first, each at most 30 s, taking stopped once 60 s are reached.
std::vector<Span> centroid_spans(const std::vector<Segment>& segments, std::int32_t speaker);

float cosine_similarity(const Embedding& a, const Embedding& b);

// The record with a centroid most similar to `short_record` (ties go to the later record).
std::optional<std::pair<std::int32_t, float>> best_match(const SpeakerCentroid& short_record,
                                                         const std::vector<SpeakerCentroid>& records);

// Folds every speaker with less than 3 s of speech into the most similar other speaker when that
// similarity is above 0.5. Records are in ascending speaker order.
void merge_short_clusters(std::vector<SpeakerCentroid>& records, std::vector<Segment>& segments);

}  // namespace kestrune
