#include "whisper_engine/heard_lines.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "whisper_engine/text_filters.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace tovrinax::whisper {
namespace {

// Latin, Chinese and Japanese ends, the Arabic question mark and the Urdu full stop, and the
// Devanagari danda of Hindi.
bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'?' || c == U'!' || c == U'…' || c == U'。' || c == U'？' || c == U'！' || c == U'．' ||
         c == U'؟' || c == U'۔' || c == U'।';
}
// Full-width ends need no space after them: Chinese and Japanese put none.
bool is_full_width_end(char32_t c) { return c == U'。' || c == U'？' || c == U'！' || c == U'．'; }
bool is_closer(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == U'”' || c == U'’' || c == U'」' || c == U'』' ||
         c == U'）' || c == U'»';
}
bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

// Whether `text` (its closers taken off) ends in a title a full stop follows before a name
// ("Mr. Hoffmann"), which ends no sentence.
bool ends_with_title(std::u32string_view text) {
  if (text.empty() || text.back() != U'.') return false;
  text.remove_suffix(1);
  std::size_t from = text.size();
  while (from > 0 && !is_space(text[from - 1])) --from;
  std::string word;
  for (char32_t c : text.substr(from)) {
    if (c >= 0x80) return false;
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static constexpr std::string_view titles[] = {"mr", "mrs", "ms", "dr", "prof", "st", "jr", "sr", "mt", "vs"};
  return std::ranges::find(titles, word) != std::end(titles);
}

// Whether `language` ("de", "de-AT", "nb_NO") writes an ordinal number as its digits and a full
// stop: "am 14. April" in German, "den 3. maj" in Danish, "14. dubna" in Czech.
bool writes_ordinals_with_full_stop(std::string_view language) {
  const std::string code = ascii_lowercase(language.substr(0, language.find_first_of("-_")));
  static constexpr std::string_view languages[] = {"de", "da", "no", "nb", "nn", "fi", "is", "fo", "cs", "sk", "pl", "hu",
                                                   "hr", "sr", "bs", "sl", "et", "lv", "tr"};
  return std::ranges::find(languages, code) != std::end(languages);
}

// Whether `text` ends in a word of one to three digits and a full stop ("14.", not "2024." or
// "1.200.").
bool ends_with_ordinal(std::u32string_view text) {
  if (text.empty() || text.back() != U'.') return false;
  text.remove_suffix(1);
  std::size_t digits = 0;
  auto digit_before = [&](std::size_t n) { return text[text.size() - 1 - n] >= U'0' && text[text.size() - 1 - n] <= U'9'; };
  while (digits < text.size() && digit_before(digits)) ++digits;
  return digits >= 1 && digits <= 3 && (digits == text.size() || is_space(text[text.size() - 1 - digits]));
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) out += next_code_point(text, at).value_or(U'\uFFFD');
  return out;
}

// The segments with the decoder's repeats taken out: a segment that says what the one before it
// said is its loop (the joined text of the run collapsed it as well).
std::vector<HeardSegment> without_repeats(const std::vector<HeardSegment>& heard) {
  // A segment the engine cut into its sentences counts as those.
  std::vector<const HeardSegment*> segments;
  for (const HeardSegment& segment : heard) {
    if (segment.sentences.empty()) segments.push_back(&segment);
    for (const HeardSegment& sentence : segment.sentences) segments.push_back(&sentence);
  }
  std::vector<HeardSegment> kept;
  for (const HeardSegment* each : segments) {
    const HeardSegment& segment = *each;
    std::string_view text = trim_whitespace(segment.text);
    if (text.empty()) continue;
    if (!kept.empty()) {
      auto words = compared_words(text);
      if (!words.empty() && words == compared_words(kept.back().text)) continue;
    }
    kept.push_back({std::string(text), segment.start_ms, segment.end_ms, {}});
  }
  return kept;
}

// Whether a character is written without a space before or after it: one of a script without
// spaces between words, or Chinese and Japanese punctuation ("、", "，", "。").
bool joins_without_space(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF) || written_without_spaces(c);
}

// Whether the rest of a sentence heard in the next segment follows `before` without a space: both
// sides are written without spaces ("みなさん、" and "おはようございます。").
bool joined_without_space(std::string_view before, std::string_view after) {
  const auto end = code_points(trim_whitespace(before)), start = code_points(trim_whitespace(after));
  return !end.empty() && !start.empty() && joins_without_space(end.back()) && joins_without_space(start.front());
}

// Whether `line` is given less time than its words can be said in: under 20 ms a character is
// faster than anyone speaks, in any language (about 15 characters a second is quick English,
// five quick Chinese).
bool squeezed(const HeardLine& line) {
  return line.end_ms - line.start_ms < 20.0 * static_cast<double>(utf8_char_count(line.text));
}

// The decoder's token times can pile a segment's last sentences onto its end (the tiny model did
// it on German and Spanish speech: a sentence of 45 characters given 10 ms at the end of the
// piece, where it was said over the three seconds before). A line squeezed so gets, with the line
// before it (or, first, the one after it), their time together shared by their lengths.
void spread_squeezed_lines(std::vector<HeardLine>& lines) {
  if (lines.size() < 2) return;
  auto weight = [](const HeardLine& line) {
    return static_cast<double>(std::max<std::size_t>(1, utf8_char_count(line.text)));
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!squeezed(lines[i])) continue;
    std::size_t first = i > 0 ? i - 1 : 0, last = i;
    while (last + 1 < lines.size() && (last == first || squeezed(lines[last + 1]))) ++last;
    const double from = lines[first].start_ms, to = std::max(from, lines[last].end_ms);
    double total = 0;
    for (std::size_t k = first; k <= last; ++k) total += weight(lines[k]);
    double before = 0;
    for (std::size_t k = first; k <= last; ++k) {
      lines[k].start_ms = from + (to - from) * before / total;
      before += weight(lines[k]);
      lines[k].end_ms = from + (to - from) * before / total;
    }
    i = last;
  }
}

}  // namespace

std::string compared_words(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || std::isalnum(byte)) out += static_cast<char>(std::tolower(byte));
  }
  return out;
}

bool ends_sentence(std::string_view text, std::string_view language) {
  auto characters = code_points(trim_whitespace(text));
  while (!characters.empty() && is_closer(characters.back())) characters.pop_back();
  return !characters.empty() && is_sentence_end(characters.back()) && !ends_with_title(characters) &&
         !(writes_ordinals_with_full_stop(language) && ends_with_ordinal(characters));
}

std::vector<HeardSegment> untimed_sentences(std::string_view text) {
  std::vector<HeardSegment> sentences;
  const auto characters = code_points(text);
  std::u32string current;
  auto close = [&] {
    std::string encoded;
    for (char32_t c : current) append_utf8(encoded, c);
    std::string_view sentence = trim_whitespace(encoded);
    if (!sentence.empty()) sentences.push_back({std::string(sentence), std::nullopt, std::nullopt});
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    current += characters[i];
    if (!is_sentence_end(characters[i])) continue;
    bool full_width = is_full_width_end(characters[i]);
    // "?!", "...", a closing quote: the sentence ends after them.
    while (i + 1 < characters.size() && (is_sentence_end(characters[i + 1]) || is_closer(characters[i + 1]))) {
      full_width = full_width || is_full_width_end(characters[i + 1]);
      current += characters[++i];
    }
    // "3.5" and "e.g" go on: a Latin full stop ends a sentence only before a space or the end,
    // and not after a title ("Mr. Hoffmann").
    if (full_width || ((i + 1 == characters.size() || is_space(characters[i + 1])) && !ends_with_title(current)))
      close();
  }
  close();
  return sentences;
}

FrameLoudness frame_loudness(std::span<const float> samples) {
  constexpr std::size_t frame = 160;  // 10 ms at 16 kHz
  const std::size_t frames = samples.size() / frame;
  FrameLoudness out;
  if (frames == 0) return out;
  out.levels.resize(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (float value : samples.subspan(f * frame, frame)) sum += static_cast<double>(value) * value;
    out.levels[f] = static_cast<float>(std::sqrt(sum / frame));
  }
  std::vector<float> sorted = out.levels;
  auto loud_at = sorted.begin() + static_cast<std::ptrdiff_t>(frames * 19 / 20);
  std::nth_element(sorted.begin(), loud_at, sorted.end());
  out.threshold = std::max(*loud_at * 0.1f, 1e-4f);
  return out;
}

void start_lines_at_speech(std::vector<HeardLine>& lines, std::span<const float> samples, double start_ms) {
  constexpr std::size_t onset = 3;       // loud frames in a row that count as words begun
  constexpr std::size_t pause = 20;      // quiet frames in a row between two sentences
  constexpr std::size_t tail = 100;      // how far into a line the words before it may go on
  if (lines.empty()) return;
  const FrameLoudness loudness = frame_loudness(samples);
  const std::size_t frames = loudness.levels.size();
  if (frames < onset) return;
  auto loud = [&](std::size_t f) { return loudness.loud(f); };
  auto begins = [&](std::size_t f) {
    for (std::size_t k = f; k < f + onset; ++k)
      if (!loud(k)) return false;
    return true;
  };
  auto frame_at = [&](double ms) {
    return static_cast<std::size_t>(std::clamp((ms - start_ms) / 10.0, 0.0, static_cast<double>(frames)));
  };
  auto next_words = [&](std::size_t from, std::size_t before) -> std::optional<std::size_t> {
    for (std::size_t f = from; f < before; ++f)
      if (begins(f)) return f;
    return std::nullopt;
  };
  // Where words begun at `from` stop: after their last loud frame before a pause, or at `before`.
  auto words_end = [&](std::size_t from, std::size_t before) {
    std::size_t end = from + 1, quiet = 0;
    for (std::size_t f = from; f < before && quiet < pause; ++f) {
      if (loud(f)) {
        end = f + 1;
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    return end;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    const std::size_t first = frame_at(line.start_ms), last = std::min(frame_at(line.end_ms), frames);
    // A line the decoder ended too soon may find its words after its end, not after the next one's start.
    const std::size_t limit = std::max(last, i + 1 < lines.size() ? frame_at(lines[i + 1].start_ms) : frames);
    if (first >= frames) continue;
    std::optional<std::size_t> words;
    if (!begins(first)) {
      words = next_words(first + 1, limit);
    } else {
      // Heard at once, but perhaps the end of the words before it: speech that stops within the
      // line's first second (and first half) and comes back after a pause is where it begins.
      for (std::size_t f = first; f < std::min(first + tail, first + (last - first) / 2); ++f) {
        if (loud(f)) continue;
        std::size_t quiet = f;
        while (quiet < last && !loud(quiet)) ++quiet;
        if (quiet - f >= pause) {
          words = next_words(quiet, last);
          break;
        }
        f = quiet;
      }
    }
    if (!words) continue;
    line.start_ms = std::max(line.start_ms, start_ms + static_cast<double>(*words) * 10.0);
    // Words found only after the line's end: the decoder's end says nothing of them, and the line
    // lasts until they stop (a pause between sentences), or the next line begins.
    if (*words >= last) line.end_ms = start_ms + static_cast<double>(words_end(*words, limit)) * 10.0;
    line.end_ms = std::max(line.end_ms, line.start_ms);
  }
}

std::vector<HeardLine> lines_of_piece(const std::vector<HeardSegment>& heard, double start_ms, double end_ms,
                                      std::string_view language) {
  end_ms = std::max(end_ms, start_ms);
  const auto segments = without_repeats(heard);
  const bool timed = std::all_of(segments.begin(), segments.end(), [](const HeardSegment& segment) {
    return segment.start_ms.has_value() && segment.end_ms.has_value();
  });
  auto within = [&](double ms) { return std::clamp(ms, start_ms, end_ms); };

  std::vector<HeardLine> placed;
  if (timed) {
    for (const HeardSegment& segment : segments) {
      const double from = within(start_ms + *segment.start_ms);
      placed.push_back({segment.text, from, std::max(from, within(start_ms + *segment.end_ms))});
    }
    spread_squeezed_lines(placed);
  } else {
    // Each sentence takes the share of the piece its characters take of all the piece's.
    std::vector<double> weights;
    double total = 0;
    for (const HeardSegment& segment : segments) total += weights.emplace_back(std::max<std::size_t>(1, utf8_char_count(segment.text)));
    double before = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const double from = start_ms + (end_ms - start_ms) * before / total;
      before += weights[i];
      placed.push_back({segments[i].text, from, start_ms + (end_ms - start_ms) * before / total});
    }
  }

  std::vector<HeardLine> lines;
  bool open = false;  // the last line waits for the rest of its sentence
  for (auto& segment : placed) {
    if (open) {
      lines.back().text += (joined_without_space(lines.back().text, segment.text) ? "" : " ") + segment.text;
      lines.back().end_ms = segment.end_ms;
    } else {
      lines.push_back(std::move(segment));
    }
    open = !ends_sentence(lines.back().text, language);
    // A sentence the decoder said again, whose parts fell into other segments than the first time
    // (the tiny model looped "前幾萬多星期3的第三隻 打4." over a dozen segments, each ending
    // inside it), is kept once as well.
    if (!open && lines.size() >= 2) {
      auto words = compared_words(lines.back().text);
      if (!words.empty() && words == compared_words(lines[lines.size() - 2].text)) lines.pop_back();
    }
  }
  return lines;
}

}  // namespace tovrinax::whisper
