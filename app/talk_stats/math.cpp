#include "talk_stats/math.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/meeting_length.hpp"
#include "records/text_basics.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tovrinax::talk_stats {
namespace {

constexpr double TURN_JOIN_SECONDS = 2.0;

bool is_cjk(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto code = static_cast<UChar32>(c);
  return u_hasBinaryProperty(code, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(code) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_joiner(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }

// A combining mark (the virama and the vowel signs of "नमस्ते", the acute of a decomposed "é", a
// Thai tone mark) belongs to the letter before it, also where Unicode counts it among the letters.
bool is_combining_mark(char32_t c) { return c >= 0x300 && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

// The zero-width non-joiner and joiner sit inside Persian and Indic words ("می‌خواهم").
bool is_zero_width_joiner(char32_t c) { return c == U'\u200C' || c == U'\u200D'; }

double merged_length(std::vector<Interval> pairs) {
  double total = 0;
  for (const auto& [start, end] : merge_intervals(std::move(pairs))) total += end - start;
  return total;
}

}  // namespace

std::vector<Interval> merge_intervals(std::vector<Interval> pairs) {
  std::vector<Interval> kept;
  for (auto [start, end] : pairs) {
    start = std::max(start, 0.0);
    if (std::isfinite(start) && std::isfinite(end) && end > start) kept.emplace_back(start, end);
  }
  std::sort(kept.begin(), kept.end());
  std::vector<Interval> merged;
  for (const auto& [start, end] : kept) {
    if (!merged.empty() && start <= merged.back().second)
      merged.back().second = std::max(merged.back().second, end);
    else
      merged.emplace_back(start, end);
  }
  return merged;
}

std::vector<Interval> silence_gaps(std::vector<Interval> pairs, double length) {
  std::vector<Interval> gaps;
  double cursor = 0;
  for (const auto& [start, end] : merge_intervals(std::move(pairs))) {
    double s = std::min(start, length);
    if (s > cursor) gaps.emplace_back(cursor, s);
    cursor = std::max(cursor, std::min(end, length));
  }
  if (length > cursor) gaps.emplace_back(cursor, length);
  return gaps;
}

TextUnits count_text_units(std::string_view text) {
  TextUnits units;
  auto chars = meeting_search::decode_utf8(text);
  bool in_word = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (is_cjk(c)) {
      ++units.cjk_chars;
      in_word = false;
    } else if (is_combining_mark(c)) {
      // Keeps the word in progress going, and starts none.
    } else if (is_word_char(c)) {
      if (!in_word) ++units.words;
      in_word = true;
    } else if (is_joiner(c) || is_zero_width_joiner(c)) {
      in_word = in_word && i + 1 < chars.size() && !is_cjk(chars[i + 1]) && is_word_char(chars[i + 1]);
    } else {
      in_word = false;
    }
  }
  return units;
}

bool speaker_needs_analysis(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return key != "mic";
  auto rest = key.substr(colon + 1);
  return rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string fold_person_name(std::string_view name) {
  auto chars = meeting_search::decode_utf8(name);
  // White space and marks that show nothing (a name pasted with the direction marks of
  // right-to-left text) at the ends do not belong to the name.
  auto shown = [](char32_t c) { return !meeting_search::is_white_space(c) && !meeting_search::is_invisible_mark(c); };
  auto first = std::find_if(chars.begin(), chars.end(), shown);
  chars.erase(chars.begin(), first);
  chars.erase(std::find_if(chars.rbegin(), chars.rend(), shown).base(), chars.end());
  // Full-width Latin letters and signs ("Ａｌｉｃｅ", as a Japanese or Chinese input method types
  // them) are the ASCII ones.
  for (auto& c : chars)
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  return meeting_search::encode_utf8(meeting_search::compose(meeting_search::lowercase(chars)));
}

bool is_me_speaker(std::string_view key, const std::optional<std::string>& display_name,
                   const std::optional<std::string>& my_name) {
  if (display_name && !meeting_search::is_blank(*display_name)) {
    auto name = fold_person_name(*display_name);
    if (name == "我") return true;
    if (!my_name) return false;
    auto mine = fold_person_name(*my_name);
    return !mine.empty() && mine == name;
  }
  return key == "mic";
}

MeetingTalkStats compute_meeting_talk_stats(std::vector<StatsSegment> segments, std::optional<double> recorded_length,
                                            double min_silence_seconds) {
  std::erase_if(segments, [](const StatsSegment& s) {
    return !std::isfinite(s.start) || !std::isfinite(s.end) || !(s.start < s.end);
  });
  std::stable_sort(segments.begin(), segments.end(), [](const StatsSegment& a, const StatsSegment& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });

  MeetingTalkStats stats;
  stats.segment_count = segments.size();
  stats.min_silence_seconds = min_silence_seconds;
  double last_end = 0;
  std::vector<Interval> pairs;
  for (const auto& s : segments) {
    last_end = std::max(last_end, s.end);
    pairs.emplace_back(s.start, s.end);
  }
  // The one length of a meeting (records/meeting_length.hpp): its recorded audio's, else its lines'.
  stats.length_seconds = meeting_length_seconds(recorded_length, last_end).value_or(0);
  stats.speech_seconds = merged_length(pairs);
  for (const auto& [start, end] : silence_gaps(pairs, stats.length_seconds))
    if (end - start > min_silence_seconds) ++stats.long_silences;
  stats.silence_seconds = std::max(0.0, stats.length_seconds - stats.speech_seconds);

  stats.legacy = std::none_of(segments.begin(), segments.end(), [](const StatsSegment& s) { return s.speaker.has_value(); });
  if (stats.legacy) return stats;

  // Turns: runs of one speaker's segments with gaps of at most two seconds; rows without a
  // speaker neither start nor end one.
  std::map<std::string, TalkTurn> longest;
  std::optional<std::pair<std::string, TalkTurn>> current;
  auto close = [&] {
    if (!current) return;
    auto [found, fresh] = longest.try_emplace(current->first, current->second);
    const auto& turn = current->second;
    if (!fresh && turn.end - turn.start > found->second.end - found->second.start) found->second = turn;
  };
  for (const auto& s : segments) {
    if (!s.speaker) continue;
    if (current && current->first == *s.speaker && s.start - current->second.end <= TURN_JOIN_SECONDS) {
      current->second.end = std::max(current->second.end, s.end);
    } else {
      close();
      current.emplace(*s.speaker, TalkTurn{s.start, s.end});
    }
  }
  close();

  struct Group {
    std::vector<Interval> pairs;
    TextUnits units;
    std::uint64_t segments = 0;
  };
  std::map<std::string, Group> groups;
  for (const auto& s : segments) {
    if (!s.speaker) continue;
    auto& group = groups[*s.speaker];
    group.pairs.emplace_back(s.start, s.end);
    auto units = count_text_units(s.text);
    group.units.cjk_chars += units.cjk_chars;
    group.units.words += units.words;
    ++group.segments;
  }
  for (auto& [key, group] : groups) {
    SpeakerTalkStats speaker;
    speaker.speaker_key = key;
    speaker.talk_seconds = merged_length(std::move(group.pairs));
    speaker.cjk_chars = group.units.cjk_chars;
    speaker.words = group.units.words;
    speaker.segments = group.segments;
    speaker.share = stats.speech_seconds > 0 ? speaker.talk_seconds / stats.speech_seconds : 0;
    if (speaker.talk_seconds > 0)
      speaker.units_per_minute =
          static_cast<double>(speaker.cjk_chars + speaker.words) * 60.0 / speaker.talk_seconds;
    speaker.longest_turn = longest[key];
    stats.needs_analysis = stats.needs_analysis || speaker_needs_analysis(key);
    stats.speakers.push_back(std::move(speaker));
  }
  // The map gave key order; a stable sort by talk time keeps it among equals.
  std::stable_sort(stats.speakers.begin(), stats.speakers.end(),
                   [](const SpeakerTalkStats& a, const SpeakerTalkStats& b) { return a.talk_seconds > b.talk_seconds; });
  return stats;
}

}  // namespace tovrinax::talk_stats
