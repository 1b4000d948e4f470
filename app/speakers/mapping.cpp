/*
 * Fits the turns of a speaker analysis to transcript lines and to the speakers of an earlier
 * analysis. Labelling gives a span the cluster heard longest in it, or that of a near turn.
 * Splitting first reduces the turns to one-speaker segments covering the line, then looks for a
 * place in the text for each change, estimating when a character is spoken from the weights of
 * those before it. Carrying over pairs old and new voices by similarity and numbers the rest. The
 * functions share no state and work on their arguments alone.
 */
#include "speakers/mapping.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace tovrinax::speakers {

namespace {

bool in(char32_t c, char32_t low, char32_t high) { return c >= low && c <= high; }

// Takes in kana, CJK punctuation and full-width forms, but no Hangul: Korean text is therefore cut
// at its spaces, not between any two syllables.
bool is_cjk(char32_t c) {
  return in(c, 0x2E80, 0x312F) || in(c, 0x31A0, 0x9FFF) || in(c, 0xF900, 0xFAFF) || in(c, 0xFF00, 0xFFEF) ||
         in(c, 0x20000, 0x3FFFF);
}

bool is_hangul_syllable(char32_t c) { return in(c, 0xAC00, 0xD7AF); }

// Unicode Alphabetic or Numeric, by blocks: letters and digits of the scripts a meeting may be
// written in; punctuation, symbols and marks are left out.
bool is_alphanumeric(char32_t c) {
  // The limits climb, so each test sees only code points that the ones above let through; a new
  // range has to go in at its place in that order.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (c < 0x100) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
                        in(c, 0xBC, 0xBE) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
  if (c < 0x2C2) return true;
  if (c < 0x370) return c == 0x345;
  if (c < 0x2000) {
    // From here up to U+2000 the list names the exceptions and everything else counts; in the next
    // block it is the other way round.
    static constexpr char32_t punctuation[] = {0x37E, 0x387, 0x589, 0x5BE, 0x5C0, 0x5C3, 0x5C6, 0x60C, 0x60D,
                                              0x61B, 0x61F, 0x6D4, 0x964, 0x965, 0x970, 0xE4F, 0xE5A, 0xE5B,
                                              0x10FB, 0x1360, 0x1361, 0x1362, 0x166E, 0x1680, 0x17D4, 0x17D5};
    if (in(c, 0x55A, 0x55F) || in(c, 0x5F3, 0x5F4) || in(c, 0x66A, 0x66D)) return false;
    return std::find(std::begin(punctuation), std::end(punctuation), c) == std::end(punctuation);
  }
  if (c < 0x2C00) return in(c, 0x2070, 0x2071) || in(c, 0x2074, 0x2079) || in(c, 0x207F, 0x2089) ||
                         in(c, 0x2090, 0x209C) || in(c, 0x2150, 0x2189) || in(c, 0x2460, 0x249B) ||
                         in(c, 0x24B6, 0x24FF) || in(c, 0x2776, 0x2793);
  if (c < 0x2E00) return !in(c, 0x2CE5, 0x2CEA) && !in(c, 0x2CF9, 0x2CFF) && c != 0x2D70;
  if (c < 0x3000) return false;
  if (c < 0x3040) return in(c, 0x3005, 0x3007) || in(c, 0x3021, 0x3029) || in(c, 0x3031, 0x3035) ||
                         in(c, 0x3038, 0x303C);
  if (c < 0x3100) return c != 0x3040 && !in(c, 0x3097, 0x309C) && c != 0x30A0 && c != 0x30FB;
  if (c < 0x3200) return !in(c, 0x3190, 0x3191) && !in(c, 0x3196, 0x319F) && !in(c, 0x31C0, 0x31EF);
  if (c < 0x3400) return in(c, 0x3220, 0x3229) || in(c, 0x3248, 0x324F) || in(c, 0x3251, 0x325F) ||
                         in(c, 0x3280, 0x3289) || in(c, 0x32B1, 0x32BF);
  if (c < 0xA000) return !in(c, 0x4DC0, 0x4DFF);
  if (c < 0xAC00) return !in(c, 0xA490, 0xA4CF) && !in(c, 0xA4FE, 0xA4FF) && !in(c, 0xA60D, 0xA60F) &&
                         !in(c, 0xA673, 0xA67E) && !in(c, 0xA6F2, 0xA6F7) && !in(c, 0xA700, 0xA716) &&
                         !in(c, 0xA720, 0xA721) && !in(c, 0xA828, 0xA82B) && !in(c, 0xA830, 0xA839);
  if (c < 0xD800) return true;
  if (c < 0xF900) return false;
  if (c < 0xFE00) return !in(c, 0xFD3E, 0xFD3F) && c != 0xFB29;
  if (c < 0xFE70) return false;
  if (c < 0xFF00) return c != 0xFEFF;
  if (c < 0xFFF0) return in(c, 0xFF10, 0xFF19) || in(c, 0xFF21, 0xFF3A) || in(c, 0xFF41, 0xFF5A) ||
                         in(c, 0xFF66, 0xFFDC);
  if (c < 0x10000) return false;
  if (in(c, 0x1F000, 0x1FAFF)) return in(c, 0x1F100, 0x1F10C) || in(c, 0x1F130, 0x1F149) ||
                                      in(c, 0x1F150, 0x1F169) || in(c, 0x1F170, 0x1F189);
  // Above U+FFFF all but the symbol block just handled counts as letters, up to U+E0000.
  return c < 0xE0000;
}

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// Closing marks stay with the text before them and opening marks with the text after them, so no
// piece begins with a full stop or ends in an open bracket.
constexpr std::u32string_view NO_CUT_BEFORE = U"。！？，、；：…）」』】》.!?,;:)]}%”’";
constexpr std::u32string_view NO_CUT_AFTER = U"（「『【《([{“‘";
constexpr std::u32string_view BREAK_AFTER = U"。！？，、；：….!?,;:";

struct SpeakerSegment {
  double start = 0;
  double end = 0;
  std::uint32_t cluster = 0;
};

// A place where the text may be cut: `offset` is in bytes, `time` is the estimated moment in
// seconds, and `weight_before` sums the weights of all characters in front of it.
struct CutPoint {
  std::size_t offset = 0;
  double time = 0;
  std::uint32_t weight_before = 0;
  bool after_break = false;
};

// Returns segments in time order that cover `ls` to `le` without gaps, neighbours always of
// different clusters; empty when no turn overlaps the line.
std::vector<SpeakerSegment> speaker_segments(double ls, double le, const std::vector<DiarizationTurn>& turns) {
  std::vector<SpeakerSegment> clipped;
  for (const auto& turn : turns) {
    double start = std::max(turn.start, ls), end = std::min(turn.end, le);
    if (end > start) clipped.push_back({start, end, turn.cluster});
  }
  // Sorting by cluster first puts one speaker's turns side by side, so the merge below need only
  // look at the last entry.
  std::stable_sort(clipped.begin(), clipped.end(), [](const auto& a, const auto& b) {
    if (a.cluster != b.cluster) return a.cluster < b.cluster;
    return total_less(a.start, b.start);
  });
  std::vector<SpeakerSegment> merged;
  for (const auto& turn : clipped) {
    if (!merged.empty() && merged.back().cluster == turn.cluster && merged.back().end >= turn.start) {
      // A turn may lie inside the one before it: 0–5 followed by 1–2 must still end at 5.
      merged.back().end = std::max(merged.back().end, turn.end);
    } else {
      merged.push_back(turn);
    }
  }
  std::vector<SpeakerSegment> kept;
  for (const auto& t : merged) {
    // Drops a turn that lies wholly within a longer one of another cluster, such as 3–4 s inside
    // 0–10 s. Of equal spans the lowest cluster stays, so they don't remove each other.
    bool nested = std::any_of(merged.begin(), merged.end(), [&](const SpeakerSegment& o) {
      if (o.cluster == t.cluster || !(o.start <= t.start && t.end <= o.end)) return false;
      double od = o.end - o.start, td = t.end - t.start;
      return od > td || (od == td && o.cluster < t.cluster);
    });
    if (!nested) kept.push_back(t);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return total_less(a.start, b.start); });

  std::vector<SpeakerSegment> segments;
  double prev_end = ls;
  for (const auto& turn : kept) {
    if (segments.empty()) {
      segments.push_back({ls, le, turn.cluster});
    } else if (segments.back().cluster != turn.cluster) {
      // The change falls midway in the gap or the overlap: an end at 4 and a start at 5 give 4.5,
      // and so do an end at 5 and a start at 4. The clamp keeps a segment from ending before it
      // starts.
      double boundary = std::clamp((prev_end + turn.start) / 2, segments.back().start, le);
      segments.back().end = boundary;
      segments.push_back({boundary, le, turn.cluster});
    }
    // Updated even when the same speaker goes on, so the next midpoint is measured from their
    // latest turn.
    prev_end = turn.end;
  }

  // Removes one too short segment per round, shortest first, since each removal lengthens a
  // neighbour that may then pass the limit. A last remaining segment stays however short it is.
  while (segments.size() >= 2) {
    std::size_t shortest = 0;
    for (std::size_t i = 1; i < segments.size(); ++i)
      if (total_less(segments[i].end - segments[i].start, segments[shortest].end - segments[shortest].start))
        shortest = i;
    const SpeakerSegment removed = segments[shortest];
    if (!(removed.end - removed.start < MIN_SEGMENT_SECONDS)) break;
    if (shortest == 0) {
      segments[1].start = removed.start;
    } else if (shortest == segments.size() - 1) {
      segments[shortest - 1].end = removed.end;
    } else {
      const auto& previous = segments[shortest - 1];
      const auto& next = segments[shortest + 1];
      // The longer neighbour takes over the time; at equal length it is the earlier one.
      if (previous.end - previous.start >= next.end - next.start) {
        segments[shortest - 1].end = removed.end;
      } else {
        segments[shortest + 1].start = removed.start;
      }
    }
    segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(shortest));
    // Removing a middle segment can bring two of one cluster together: 0–4 and 4.3–9 of the same
    // speaker become 0–9 once the piece between them is gone. Left apart, they would cause a cut
    // without a change of speaker.
    std::vector<SpeakerSegment> joined;
    for (const auto& segment : segments) {
      if (!joined.empty() && joined.back().cluster == segment.cluster) {
        joined.back().end = segment.end;
      } else {
        joined.push_back(segment);
      }
    }
    segments = std::move(joined);
  }
  return segments;
}

}  // namespace

// Relative speaking time of a character. The alphanumeric test comes first because `is_cjk` also
// holds for marks such as "。", which must weigh nothing.
std::uint32_t char_weight(char32_t c) {
  if (!is_alphanumeric(c)) return 0;
  if (is_cjk(c)) return 3;
  if (is_hangul_syllable(c)) return 2;
  return 1;
}

// Returns one label per span, in the order of `spans`. The confidence is the winner's share of all
// overlap: 6 s of cluster 0 and 2 s of cluster 1 give cluster 0 with 0.75.
std::vector<LineLabel> label_line_spans(const std::vector<LineSpan>& spans, const std::vector<DiarizationTurn>& turns) {
  std::vector<LineLabel> labels;
  labels.reserve(spans.size());
  for (const auto& span : spans) {
    std::vector<std::pair<std::uint32_t, double>> tally;
    for (const auto& turn : turns) {
      double overlap = std::min(turn.end, span.end) - std::max(turn.start, span.start);
      if (!(overlap > 0)) continue;
      auto entry = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == turn.cluster; });
      if (entry == tally.end()) {
        tally.emplace_back(turn.cluster, overlap);
      } else {
        entry->second += overlap;
      }
    }
    if (!tally.empty()) {
      auto winner = tally.front();
      double total = -0.0;
      for (const auto& entry : tally) {
        total += entry.second;
        // On a tie the lower cluster wins, so the order of the turns doesn't matter.
        if (entry.second > winner.second || (entry.second == winner.second && entry.first < winner.first))
          winner = entry;
      }
      labels.push_back({span.id, winner.first, total > 0 ? winner.second / total : 1.0});
      continue;
    }
    const DiarizationTurn* nearest = nullptr;
    double nearest_gap = 0;
    for (const auto& turn : turns) {
      // The lower bound of 0 serves a span without length inside a turn: 5–5 in 3–8 has no overlap
      // but a gap of 0, and so gets that turn's cluster.
      double gap = span.end <= turn.start ? turn.start - span.end : std::max(span.start - turn.end, 0.0);
      if (!nearest || gap < nearest_gap) nearest = &turn, nearest_gap = gap;
    }
    if (nearest && nearest_gap <= NEAREST_TURN_MAX_GAP_SECONDS) {
      labels.push_back({span.id, nearest->cluster, NEAREST_TURN_CONFIDENCE});
    } else {
      // A span too far from any turn still gets an entry, without a cluster.
      labels.push_back({span.id, std::nullopt, 0.0});
    }
  }
  return labels;
}

// An empty result means the line stays whole. Otherwise there is one piece per segment, with the
// segment's times, and the pieces put together give back `text` byte for byte, spaces included.
std::vector<LinePiece> split_line_by_turns(std::string_view text, double line_start, double line_end,
                                           const std::vector<DiarizationTurn>& turns) {
  auto segments = speaker_segments(line_start, line_end, turns);
  if (segments.size() < 2) return {};
  if (text.empty() || line_start >= line_end) return {};

  struct Character {
    std::size_t offset;
    char32_t c;
  };
  std::vector<Character> characters;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t offset = at;
    // `next_code_point` moves `at` on, hence the copy in `offset`. Bytes that can't be decoded
    // stand as U+FFFD, which weighs nothing.
    characters.push_back({offset, next_code_point(text, at).value_or(U'\uFFFD')});
  }
  std::uint32_t sum = 0;
  for (const auto& ch : characters) sum += char_weight(ch.c);
  // Text of punctuation alone has no weight to spread over the time, and `sum` is a divisor below.
  if (sum == 0) return {};

  std::vector<CutPoint> points;
  std::uint32_t cum = 0;
  std::optional<char32_t> last_visible;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    char32_t q = characters[i].c;
    if (i > 0) {
      char32_t p = characters[i - 1].c;
      bool p_space = meeting_search::is_white_space(p);
      // A cut needs a space before it or a CJK character on either side, so words in other scripts
      // stay whole: "今日はOK" may be cut before "O" but not before "K".
      if (!meeting_search::is_white_space(q) && !contains(NO_CUT_BEFORE, q) && !contains(NO_CUT_AFTER, p) &&
          (p_space || is_cjk(p) || is_cjk(q))) {
        // Assumes an even pace: in a line from 2 to 8 s, a point with 10 of 30 weight before it
        // falls at 2 + 10 × 6 / 30 = 4 s.
        double time = static_cast<double>(cum) * (line_end - line_start) / sum + line_start;
        points.push_back({characters[i].offset, time, cum, last_visible && contains(BREAK_AFTER, *last_visible)});
      }
    }
    // Added only after the point is made, so `weight_before` leaves out the character that would
    // open the next piece.
    cum += char_weight(q);
    // Spaces are skipped, so that the point before "world" in "Hello. world" counts as following a
    // break.
    if (!meeting_search::is_white_space(q)) last_visible = q;
  }

  std::vector<std::size_t> offsets;
  std::uint32_t last = 0;
  for (std::size_t s = 1; s < segments.size(); ++s) {
    double change = segments[s].start;
    auto pick = [&](bool breaks_only, double reach) -> const CutPoint* {
      const CutPoint* best = nullptr;
      for (const auto& point : points) {
        // Both comparisons are strict: cuts move forward through the text, and every piece, the
        // first and last included, holds at least one character with weight.
        if (!(last < point.weight_before && point.weight_before < sum)) continue;
        if (breaks_only && !point.after_break) continue;
        double distance = std::abs(point.time - change);
        if (distance > reach) continue;
        if (!best || distance < std::abs(best->time - change)) best = &point;
      }
      return best;
    };
    // A sentence or clause break within its own reach goes before any other point, even a closer
    // one.
    const CutPoint* chosen = pick(true, PREFERRED_CUT_REACH_SECONDS);
    if (!chosen) chosen = pick(false, CUT_REACH_SECONDS);
    // One change without a place gives up the whole split, because pieces and segments are paired
    // by index.
    if (!chosen) return {};
    last = chosen->weight_before;
    offsets.push_back(chosen->offset);
  }

  std::vector<LinePiece> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::size_t to = i < offsets.size() ? offsets[i] : text.size();
    pieces.push_back({std::string(text.substr(from, to - from)), segments[i].start, segments[i].end});
    from = to;
  }
  return pieces;
}

// Returns one number per new cluster, in cluster order. A carried number comes with the index of
// its earlier speaker, a fresh one without.
std::vector<CarriedNumber> carry_over_speaker_numbers(const std::vector<EarlierSpeaker>& earlier,
                                                      const std::vector<std::optional<Embedding>>& new_centroids) {
  struct Candidate {
    std::size_t earlier;
    float similarity;
    std::size_t cluster;
  };
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    if (!earlier[i].centroid) continue;
    for (std::size_t j = 0; j < new_centroids.size(); ++j) {
      if (!new_centroids[j]) continue;
      const auto& a = *new_centroids[j];
      const auto& b = *earlier[i].centroid;
      if (std::min(a.size(), b.size()) == 0) continue;
      float sa = 0, sb = 0;
      for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) sa += a[k] * a[k], sb += b[k] * b[k];
      // A vector of zeros has no direction to compare; written this way, the test also drops NaN.
      if (!(sa > 0) || !(sb > 0)) continue;
      float similarity = cosine_similarity(a, b);
      if (similarity >= CARRY_OVER_MIN_SIMILARITY) candidates.push_back({i, similarity, j});
    }
  }
  // The most similar pairs choose first, and each earlier speaker and each cluster is used once.
  // Equal similarities keep the order of `earlier`, then of the clusters.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.similarity > b.similarity; });
  std::vector<std::optional<CarriedNumber>> assigned(new_centroids.size());
  std::vector<bool> taken(earlier.size(), false);
  for (const auto& candidate : candidates) {
    if (taken[candidate.earlier] || assigned[candidate.cluster]) continue;
    assigned[candidate.cluster] = CarriedNumber{earlier[candidate.earlier].number, candidate.earlier};
    taken[candidate.earlier] = true;
  }
  // Carried numbers are gathered before any fresh one is given, or an early cluster could take a
  // number that a later one carries.
  std::vector<std::uint32_t> numbers;
  for (const auto& assignment : assigned)
    if (assignment) numbers.push_back(assignment->number);
  std::uint32_t counter = 1;
  std::vector<CarriedNumber> result;
  for (auto& assignment : assigned) {
    // The lowest free number is taken, even that of an earlier speaker who found no match: with
    // earlier 1 and 2, and only the first of three clusters matching 2, the result is 2, 1, 3.
    if (!assignment) {
      while (std::find(numbers.begin(), numbers.end(), counter) != numbers.end()) ++counter;
      assignment = CarriedNumber{counter, std::nullopt};
      numbers.push_back(counter);
    }
    result.push_back(*assignment);
  }
  return result;
}

}  // namespace tovrinax::speakers
