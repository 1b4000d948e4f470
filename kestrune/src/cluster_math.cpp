/*
 * Turns labelled speech segments into speaker decisions: how many speakers to ask for, whether a
 * run's result looks plausible, which audio should represent a speaker and which speakers are
 * really one. No state is kept between calls; merge_short_clusters and renumber_speakers edit the
 * caller's segments in place. Merging matches records to segments by label, and renumbering
 * changes the labels in the segments alone, so merging has to come first unless the records are
 * relabelled too.
 */
#include "cluster_math.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

namespace kestrune {
namespace {

// Durations here are in seconds; major_share and merge_similarity are plain ratios, and
// spans_per_centroid is a count.
constexpr float dominant_speech = 5.0f;
constexpr float long_recording = 16.0f;
constexpr float major_share = 0.15f;
constexpr float major_minimum = 8.0f;
constexpr float clean_piece_minimum = 1.5f;
constexpr float fallback_segment_minimum = 0.8f;
constexpr float smallest_piece = 0.001f;
constexpr float longest_span = 30.0f;
constexpr std::size_t spans_per_centroid = 10;
constexpr float audio_per_centroid = 60.0f;
constexpr float short_speaker = 3.0f;
constexpr float merge_similarity = 0.5f;
constexpr float merge_weight_floor = 0.1f;

// Adds up the current labels afresh on each call, so speech gained through a merge counts at once.
float speech_of(const std::vector<Segment>& segments, std::int32_t speaker) {
  float total = 0;
  for (const auto& segment : segments)
    if (segment.speaker == speaker) total += segment_duration(segment);
  return total;
}

}  // namespace

void l2_normalize(Embedding& v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  auto norm = static_cast<float>(std::sqrt(sum));
  // A zero vector stays zero instead of being divided by zero, and a NaN norm also fails this test
  // and leaves the vector unchanged.
  if (norm > 1e-12f) {
    for (float& x : v) x /= norm;
  }
}

std::optional<Embedding> weighted_mean_embedding(const std::vector<WeightedEmbedding>& items) {
  if (items.empty()) return std::nullopt;
  std::size_t d = items.front().embedding.size();
  Embedding sum(d, 0.0f);
  for (const auto& item : items) {
    if (item.embedding.size() != d) return std::nullopt;
    // Each item is scaled on a copy, so only its weight decides its influence: {3, 0} and {0, 4}
    // with weight 1 each sum to {1, 1}, giving about {0.707, 0.707}. Items that cancel out exactly
    // leave a zero vector.
    Embedding unit = item.embedding;
    l2_normalize(unit);
    for (std::size_t i = 0; i < d; ++i) sum[i] += unit[i] * item.weight;
  }
  l2_normalize(sum);
  return sum;
}

float segment_duration(const Segment& segment) { return std::max(segment.end - segment.start, 0.0f); }

int count_distinct_speakers(const std::vector<Segment>& segments) {
  std::set<std::int32_t> speakers;
  for (const auto& segment : segments) speakers.insert(segment.speaker);
  return static_cast<int>(speakers.size());
}

std::optional<int> speaker_count_target(int k, std::optional<int> min_speakers, std::optional<int> max_speakers) {
  int low, high;
  if (min_speakers && max_speakers) {
    // Bounds given in the wrong order are swapped. With min 4, max 2 and k = 5 the range is 2 to
    // 4, so the answer is the nearer end, 4.
    low = std::min(*min_speakers, *max_speakers);
    high = std::max(*min_speakers, *max_speakers);
  } else if (min_speakers) {
    low = high = *min_speakers;
  } else if (max_speakers) {
    low = high = *max_speakers;
  } else {
    return std::nullopt;
  }
  if (low <= k && k <= high) return std::nullopt;
  return k < low ? low : high;
}

std::vector<std::pair<std::int32_t, float>> speaker_durations(const std::vector<Segment>& segments) {
  std::vector<std::pair<std::int32_t, float>> durations;
  for (const auto& segment : segments) {
    // A linear search in a vector keeps the order of appearance, which a map sorted by label would
    // lose.
    auto found = std::find_if(durations.begin(), durations.end(),
                              [&](const auto& entry) { return entry.first == segment.speaker; });
    if (found == durations.end()) {
      durations.emplace_back(segment.speaker, segment_duration(segment));
    } else {
      found->second += segment_duration(segment);
    }
  }
  return durations;
}

bool is_single_dominant(const std::vector<Segment>& segments) {
  auto durations = speaker_durations(segments);
  if (durations.empty()) return false;
  int above = 0;
  float total = 0;
  for (const auto& [speaker, seconds] : durations) {
    if (seconds > dominant_speech) ++above;
    total += seconds;
  }
  // Speakers with 14 s and 2.5 s pass: one is above 5 s and the total is 16.5 s. With 14 s and 6 s
  // two are above, so the result is false.
  return above == 1 && total >= long_recording;
}

bool second_pass_acceptable(const std::vector<Segment>& segments) {
  auto durations = speaker_durations(segments);
  if (durations.empty()) return false;
  float total = 0;
  for (const auto& entry : durations) total += entry.second;
  // The bar grows with the recording: 40 s of speech gives 8 s, because 15% would be only 6 s,
  // while 100 s gives about 15 s. At 100 s, speakers of 60, 36 and 4 s are accepted, but 60, 32
  // and 8 s are not, as 8 s lies between 5 s and the bar.
  float bar = std::max(major_share * total, major_minimum);
  int major = 0;
  for (const auto& [speaker, seconds] : durations) {
    if (seconds >= bar) ++major;
    if (seconds > dominant_speech && seconds < bar) return false;
  }
  return major == 2;
}

std::map<std::int32_t, std::int32_t> renumber_speakers(std::vector<Segment>& segments) {
  std::map<std::int32_t, std::int32_t> mapping;
  for (auto& segment : segments) {
    // The new number is computed before the insertion and used only for an unseen label, so labels
    // 7, 3, 7 become 1, 2, 1.
    auto [entry, added] = mapping.try_emplace(segment.speaker, static_cast<std::int32_t>(mapping.size() + 1));
    segment.speaker = entry->second;
  }
  return mapping;
}

std::vector<Span> subtract_intervals(Span interval, const std::vector<Span>& others) {
  std::vector<Span> pieces{interval};
  // Each interval cuts the pieces left by the ones before it, so overlapping intervals work: 0-10
  // without 3-5 and 4-7 becomes 0-3 and 5-10, then 0-3 and 7-10.
  for (const auto& other : others) {
    std::vector<Span> next;
    for (const auto& piece : pieces) {
      if (other.end <= piece.start || other.start >= piece.end) {
        next.push_back(piece);
        continue;
      }
      if (other.start > piece.start) next.push_back({piece.start, other.start});
      if (other.end < piece.end) next.push_back({other.end, piece.end});
    }
    pieces = std::move(next);
  }
  std::erase_if(pieces, [](const Span& piece) { return piece.end - piece.start <= smallest_piece; });
  return pieces;
}

std::vector<Span> centroid_spans(const std::vector<Segment>& segments, std::int32_t speaker) {
  std::vector<Span> others;
  for (const auto& segment : segments)
    if (segment.speaker != speaker) others.push_back({segment.start, segment.end});

  std::vector<Span> candidates;
  for (const auto& segment : segments) {
    if (segment.speaker != speaker) continue;
    for (const auto& piece : subtract_intervals({segment.start, segment.end}, others)) {
      if (piece.end - piece.start >= clean_piece_minimum) candidates.push_back(piece);
    }
  }
  // Used only when no clean piece was long enough. Whole segments then qualify, overlap included:
  // a 2 s segment with 1 s free of other speakers has no 1.5 s piece but is taken in full here. If
  // this finds nothing either, the result is empty.
  if (candidates.empty()) {
    for (const auto& segment : segments) {
      if (segment.speaker == speaker && segment_duration(segment) >= fallback_segment_minimum) {
        candidates.push_back({segment.start, segment.end});
      }
    }
  }
  // The stable sort keeps spans of equal length in segment order, so the choice is repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Span& a, const Span& b) { return a.end - a.start > b.end - b.start; });

  std::vector<Span> taken;
  float total = 0;
  for (const auto& candidate : candidates) {
    // The total is tested before a span is added, so it can pass the limit: three spans of 25 s
    // are all taken, for 75 s.
    if (taken.size() >= spans_per_centroid || total >= audio_per_centroid) break;
    float end = std::isnan(candidate.end) ? candidate.start + longest_span
                                          : std::min(candidate.end, candidate.start + longest_span);
    taken.push_back({candidate.start, end});
    total += end - candidate.start;
  }
  return taken;
}

float cosine_similarity(const Embedding& a, const Embedding& b) {
  std::size_t m = std::min(a.size(), b.size());
  float dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < m; ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  // Only the common length is compared, and an empty or all-zero vector gives 0 rather than a
  // division by zero.
  if (m == 0 || na <= 0 || nb <= 0) return 0;
  return dot / (std::sqrt(nb) * std::sqrt(na));
}

std::optional<std::pair<std::int32_t, float>> best_match(const SpeakerCentroid& short_record,
                                                         const std::vector<SpeakerCentroid>& records) {
  std::optional<std::pair<std::int32_t, float>> best;
  for (const auto& record : records) {
    if (record.speaker == short_record.speaker || !record.centroid) continue;
    // short_record must have a centroid; merge_short_clusters checks that before calling.
    float similarity = cosine_similarity(*short_record.centroid, *record.centroid);
    // A total order on floats, so that a NaN similarity cannot make the choice depend on order.
    if (!best || !(std::strong_order(similarity, best->second) < 0)) best = {record.speaker, similarity};
  }
  return best;
}

void merge_short_clusters(std::vector<SpeakerCentroid>& records, std::vector<Segment>& segments) {
  std::vector<std::int32_t> done;
  // Each round settles one short speaker, either by marking it done or by erasing its record, so
  // the loop ends. The search restarts because a merge changes the totals: two similar speakers of
  // 2 s each become one of 4 s, which is no longer short. A speaker marked done is not tried again
  // but can still receive others.
  while (true) {
    auto short_one = records.end();
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (std::find(done.begin(), done.end(), it->speaker) != done.end()) continue;
      if (speech_of(segments, it->speaker) < short_speaker) {
        short_one = it;
        break;
      }
    }
    if (short_one == records.end()) return;

    std::int32_t s = short_one->speaker;
    if (!short_one->centroid) {
      done.push_back(s);
      continue;
    }
    auto match = best_match(*short_one, records);
    // Written as a negated "greater than" so that a NaN similarity is turned down too. Exactly 0.5
    // does not merge.
    if (!match || !(match->second > merge_similarity)) {
      done.push_back(s);
      continue;
    }
    std::int32_t t = match->first;
    for (auto& segment : segments)
      if (segment.speaker == s) segment.speaker = t;

    // Copied first, because erasing destroys the record and may shift the target, which is why the
    // target is looked up only afterwards. It is always found, since best_match returned its label
    // and skips the short speaker's own.
    SpeakerCentroid merged_from = *short_one;
    records.erase(short_one);
    auto target = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.speaker == t; });
    // Both centroids exist at this point, as best_match passes over records without one. The
    // weights are the seconds behind each centroid, so 2 s against 18 s moves the target only
    // slightly; the floor keeps a centroid with 0 seconds from being ignored.
    target->centroid = weighted_mean_embedding({
        {*merged_from.centroid, std::max(merged_from.centroid_seconds, merge_weight_floor)},
        {*target->centroid, std::max(target->centroid_seconds, merge_weight_floor)},
    });
    // Added after the averaging, which needs the target's old seconds as its weight; later merges
    // then weigh the combined audio.
    target->centroid_seconds += merged_from.centroid_seconds;
  }
}

}  // namespace kestrune
