// A chunk's transcript, and pieces heard together: several short pieces (of one source or of
// several) joined with short silences between them into one run of the model, whose words are then
// shared back out to the pieces they were heard in. Each transcript is cleaned as a chunk's is.
#include "whisper_engine/whisper_engine.hpp"

#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/chinese.hpp"
#include "whisper_engine/gpu_helper.hpp"
#include "whisper_engine/heard_lines.hpp"
#include "whisper_engine/text_filters.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tovrinax::whisper {

namespace {
ChunkTranscript cleaned_transcript(std::vector<HeardSegment> segments, const std::optional<std::string>& prompt) {
  ChunkTranscript heard;
  double sum = 0;
  for (const HeardSegment& s : segments) sum += std::min(static_cast<double>(s.text.size()) / 100.0, 0.9) + 0.1;
  heard.confidence = segments.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(segments.size()));
  std::string joined;
  for (std::size_t i = 0; i < segments.size(); ++i) joined += (i ? " " : "") + segments[i].text;
  heard.text = clean_whisper_output_text(trim_whitespace(joined));
  if (prompt) heard.text = strip_prompt_echo(heard.text, *prompt);
  // The whole text judged as filler or a loop takes every segment with it; otherwise each segment
  // is cleaned on its own, the prompt's echo taken from the first.
  if (heard.text.empty()) return heard;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string text = clean_whisper_output_text(segments[i].text);
    if (prompt && i == 0) text = strip_prompt_echo(text, *prompt);
    text = std::string(trim_whitespace(text));
    if (text.empty()) continue;
    // Each sentence is cleaned as its segment is; the sentences stand only while two are left.
    std::vector<HeardSegment> sentences;
    for (std::size_t k = 0; k < segments[i].sentences.size(); ++k) {
      const HeardSegment& sentence = segments[i].sentences[k];
      std::string cleaned = clean_whisper_output_text(sentence.text);
      if (prompt && i == 0 && k == 0) cleaned = strip_prompt_echo(cleaned, *prompt);
      cleaned = std::string(trim_whitespace(cleaned));
      if (!cleaned.empty()) sentences.push_back({std::move(cleaned), sentence.start_ms, sentence.end_ms});
    }
    if (sentences.size() < 2) sentences.clear();
    heard.segments.push_back({std::move(text), segments[i].start_ms, segments[i].end_ms, std::move(sentences)});
  }
  return heard;
}

// The temperature a live chunk is decoded at (a piece of the parallel processor's at 0.3).
constexpr float chunk_temperature = 0.2f;

// A run's segments as the library gave them, and the prompt it ran with.
struct PromptedRun {
  std::vector<HeardSegment> segments;
  std::optional<std::string> prompt;
};
EngineResult<PromptedRun> prompted_run(WhisperEngine& engine, std::span<const float> samples,
                                       const std::optional<std::string>& language, float temperature,
                                       const std::atomic<bool>* cancel, std::optional<int> threads, bool kept_state,
                                       bool word_segments = false, bool hear_skipped_rest = false) {
  if (!is_whisper_model_loaded(engine)) return std::unexpected(engine_error(std::string(no_model_loaded_error)));
  auto prompt = build_whisper_prompt(engine, language);
  LanguageOption option = whisper_language_option(language);
  WhisperJob job{2, temperature, option.code, option.translate, prompt};
  auto segments = TRY(transcribe_with_loaded_model(engine, samples, job, cancel, threads, kept_state, word_segments,
                                                    hear_skipped_rest));
  return PromptedRun{std::move(segments), std::move(prompt)};
}

EngineResult<ChunkTranscript> transcribe_text(WhisperEngine& engine, std::span<const float> samples,
                                              const std::optional<std::string>& language, float temperature,
                                              const std::atomic<bool>* cancel, std::optional<int> threads = std::nullopt,
                                              bool kept_state = false, bool hear_skipped_rest = false) {
  auto run = TRY(prompted_run(engine, samples, language, temperature, cancel, threads, kept_state, false, hear_skipped_rest));
  return cleaned_transcript(std::move(run.segments), run.prompt);
}
}  // namespace

EngineResult<ChunkTranscript> transcribe_chunk(WhisperEngine& engine, std::span<const float> samples,
                                               const std::optional<std::string>& language,
                                               const std::atomic<bool>* cancel, std::optional<int> threads,
                                               bool kept_state, bool hear_skipped_rest) {
  return transcribe_text(engine, samples, language, chunk_temperature, cancel, threads, kept_state, hear_skipped_rest);
}

EngineResult<ChunkTranscript> transcribe_chunk_parallel(WhisperEngine& engine, std::span<const float> samples,
                                                        const std::optional<std::string>& language,
                                                        const std::atomic<bool>* cancel, std::optional<int> threads,
                                                        bool kept_state) {
  return transcribe_text(engine, samples, language, 0.3f, cancel, threads, kept_state);
}

void keep_sentences_together(std::vector<std::vector<HeardSegment>>& words, std::string_view language) {
  constexpr std::size_t most = 3;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    auto& piece = words[i];
    auto& next = words[i + 1];
    if (piece.empty() || next.empty() || ends_sentence(piece.back().text, language)) continue;
    // The words after the piece's last end of a sentence, and those of the next piece up to its
    // first: none where there is no such end.
    std::size_t after_end = piece.size();
    while (after_end > 0 && !ends_sentence(piece[after_end - 1].text, language)) --after_end;
    const std::size_t trailing = after_end == 0 ? 0 : piece.size() - after_end;
    std::size_t leading = 0;
    while (leading < next.size() && !ends_sentence(next[leading].text, language)) ++leading;
    leading = leading < next.size() - 1 ? leading + 1 : 0;  // the next piece keeps words of its own
    if (trailing > 0 && trailing <= most && (leading == 0 || trailing <= leading)) {
      next.insert(next.begin(), piece.begin() + static_cast<std::ptrdiff_t>(after_end), piece.end());
      piece.resize(after_end);
    } else if (leading > 0 && leading <= most) {
      piece.insert(piece.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(leading));
      next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(leading));
    }
  }
}

std::size_t pieces_heard(const std::vector<HeardSegment>& segments, std::span<const PieceSpan> spans) {
  double until = 0;
  for (const HeardSegment& segment : segments) until = std::max(until, segment.end_ms.value_or(0.0));
  std::size_t heard = 0;
  while (heard < spans.size() && until > std::max(spans[heard].start_ms, spans[heard].end_ms - unheard_end_ms)) ++heard;
  return heard;
}

JoinedPieces join_pieces(std::span<const std::span<const float>> pieces, std::size_t gap) {
  JoinedPieces joined;
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  if (!pieces.empty()) total += gap * (pieces.size() - 1);
  joined.samples.reserve(total);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined.samples.insert(joined.samples.end(), gap, 0.0f);
    const double start = static_cast<double>(joined.samples.size()) / 16.0;
    joined.samples.insert(joined.samples.end(), pieces[i].begin(), pieces[i].end());
    joined.spans.push_back({start, static_cast<double>(joined.samples.size()) / 16.0});
    joined.sound_ends_ms.push_back(start + sound_end_ms(pieces[i]));
  }
  return joined;
}

double sound_end_ms(std::span<const float> samples) {
  constexpr std::size_t frame = 160;
  // Each 10-ms frame's loudest sample, from the end.
  std::vector<float> peaks;
  for (std::size_t end = samples.size(); end > 0;) {
    const std::size_t begin = end > frame ? end - frame : 0;
    float peak = 0;
    for (std::size_t i = begin; i < end; ++i) peak = std::max(peak, std::abs(samples[i]));
    peaks.push_back(peak);
    end = begin;
  }
  if (peaks.empty()) return 0;
  const float loudest = *std::max_element(peaks.begin(), peaks.end());
  if (loudest == 0) return 0;
  const auto end_of = [&](std::size_t k) { return static_cast<double>(samples.size() - k * frame) / 16.0; };
  // A voice across the room or a word said softly can stay under a tenth of the loudest: what
  // stands out from the piece's background (its quietest frame) for a quarter of a second is
  // sound too. The fading end of a loud word is shorter, and the model puts the next piece's
  // first word there.
  constexpr std::size_t held_frames = 25;
  const float loud = loudest / 10;
  const float background = *std::min_element(peaks.begin(), peaks.end());
  const float heard = std::clamp(4 * background, loudest / 100, loud);
  std::size_t held = 0;
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    if (peaks[k] >= loud) return end_of(k);
    held = peaks[k] >= heard ? held + 1 : 0;
    if (held == held_frames) return end_of(k + 1 - held);
  }
  return 0;
}

std::vector<std::vector<HeardSegment>> split_by_piece(const std::vector<HeardSegment>& segments,
                                                      std::span<const PieceSpan> spans,
                                                      std::span<const double> sound_ends) {
  std::vector<std::vector<HeardSegment>> out(spans.size());
  if (spans.empty()) return out;
  std::size_t last = 0;
  for (const HeardSegment& segment : segments) {
    if (!segment.start_ms || !segment.end_ms) {
      out[last].push_back(segment);
      continue;
    }
    const double t0 = *segment.start_ms, t1 = std::max(*segment.end_ms, t0);
    std::size_t best = 0;
    double best_overlap = -1, best_distance = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const double overlap = std::max(0.0, std::min(t1, spans[i].end_ms) - std::max(t0, spans[i].start_ms));
      // How far the segment's middle is from the piece, for a segment that overlaps none.
      const double middle = (t0 + t1) / 2;
      const double distance = middle < spans[i].start_ms ? spans[i].start_ms - middle
                              : middle > spans[i].end_ms  ? middle - spans[i].end_ms
                                                          : 0.0;
      if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
        best = i;
        best_overlap = overlap;
        best_distance = distance;
      }
    }
    if (best + 1 < spans.size() && best < sound_ends.size() && t0 >= sound_ends[best]) ++best;
    last = best;
    const PieceSpan& span = spans[best];
    const double length = span.end_ms - span.start_ms;
    const double start = std::clamp(t0 - span.start_ms, 0.0, length);
    out[best].push_back({segment.text, start, std::clamp(t1 - span.start_ms, start, length)});
  }
  return out;
}

std::vector<EngineResult<ChunkTranscript>> transcribe_pieces_together(WhisperEngine& engine,
                                                                      std::span<const std::span<const float>> pieces,
                                                                      const std::optional<std::string>& language,
                                                                      std::optional<int> threads, bool kept_state) {
  std::vector<EngineResult<ChunkTranscript>> heard;
  bool on_helper;
  {
    std::shared_lock slot(engine.model_slot_lock);
    on_helper = std::holds_alternative<std::shared_ptr<GpuHelper>>(engine.model_slot);
  }
  if (pieces.size() == 1 || on_helper) {
    for (const auto& piece : pieces) heard.push_back(transcribe_chunk(engine, piece, language, nullptr, threads, kept_state));
    return heard;
  }
  JoinedPieces joined = join_pieces(pieces);
  auto run = prompted_run(engine, joined.samples, language, chunk_temperature, nullptr, threads, kept_state, true);
  if (!run) return std::vector<EngineResult<ChunkTranscript>>(pieces.size(), std::unexpected(run.error()));
  // The pieces after the model stopped are heard again, from the start of the first of them, in
  // a run of their own; the first alone when the model stopped before the end of that.
  const std::size_t reached = pieces_heard(run->segments, joined.spans);
  if (reached == 0) heard.push_back(transcribe_chunk(engine, pieces[0], language, nullptr, threads, kept_state));
  std::vector<HeardSegment> kept;
  for (HeardSegment& segment : run->segments)
    if (reached == pieces.size() || segment.start_ms.value_or(0) < joined.spans[reached].start_ms) kept.push_back(std::move(segment));
  auto split = split_by_piece(kept, std::span(joined.spans).first(reached), std::span(joined.sound_ends_ms).first(reached));
  keep_sentences_together(split, language.value_or(""));
  for (std::size_t i = 0; i < split.size(); ++i) {
    // A piece's words are one segment, as a chunk's run alone gives one for a sentence or a few:
    // its confidence follows the length of its segments' texts.
    std::vector<HeardSegment> words;
    if (!split[i].empty()) {
      HeardSegment whole{"", split[i].front().start_ms, split[i].back().end_ms};
      for (const HeardSegment& word : split[i]) whole.text += (whole.text.empty() ? "" : " ") + word.text;
      words.push_back(std::move(whole));
    }
    // A prompt the model repeats stands at the start of the run, in the first piece.
    heard.push_back(cleaned_transcript(std::move(words), i == 0 ? run->prompt : std::nullopt));
  }
  if (heard.size() < pieces.size())
    for (auto& rest : transcribe_pieces_together(engine, pieces.subspan(heard.size()), language, threads, kept_state))
      heard.push_back(std::move(rest));
  return heard;
}
}  // namespace tovrinax::whisper
