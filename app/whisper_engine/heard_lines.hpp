// How the words of one run become a transcript's lines: one line per sentence or turn, placed at
// the moment its words were said, so that a search hit or a cited answer points at the words and
// not at the piece of audio they were heard in (pieces run up to 25 s; a turn may be a word).
//
// whisper's segments are near sentences already (a segment ends where the decoder put a
// timestamp, and at 200 characters): each becomes a line, a segment the engine cut into its
// sentences at its tokens' times becomes one line each, and a segment that stops inside a
// sentence is joined with the ones after it. Where the engine gave no times (the GPU helper, the
// speech helper), the piece's time is shared out over its sentences by their length.
#pragma once

#include "whisper_engine/whisper_engine.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::whisper {

struct HeardLine {
  std::string text;
  double start_ms = 0;
  double end_ms = 0;
  friend bool operator==(const HeardLine&, const HeardLine&) = default;
};

// The lines of a piece of audio that runs from `start_ms` to `end_ms` in its file, from the
// segments its run gave (times from the piece's start): every line within the piece. Segments
// that all have times keep them; otherwise the piece's time is shared by text length. A segment
// that says word for word what the one before it said is the decoder looping and is kept once,
// and so is a line. Lines whose times the decoder squeezed below what their words take share
// their time with the line next to them; a sentence's parts join with a space, except between
// two characters of a writing without spaces (Chinese, Japanese). `language` is the run's ("de",
// "de-AT"; empty when it names none), whose ordinal numbers may end in a full stop (see
// `ends_sentence`).
std::vector<HeardLine> lines_of_piece(const std::vector<HeardSegment>& segments, double start_ms, double end_ms,
                                      std::string_view language = {});

// The words of a text as two segments, or two words, are compared: its letters and digits, ASCII
// lower-cased, blanks and ASCII punctuation left out ("Plan." and "plan" are the same).
std::string compared_words(std::string_view text);

// The loudness of 16-kHz mono samples in 10-ms frames, and the level a frame counts as speech
// from: a tenth of what the loudest twentieth of the frames reach (1e-4 at least).
struct FrameLoudness {
  std::vector<float> levels;
  float threshold = 0;
  bool loud(std::size_t frame) const { return frame < levels.size() && levels[frame] >= threshold; }
};
FrameLoudness frame_loudness(std::span<const float> samples);

// Each line's start moved on to where its words begin in `samples`, the piece's audio (16 kHz
// mono, its first sample at `start_ms`): the decoder often puts a line's start in the pause
// before its words (a piece's first timestamp is mostly 0, however late the speech begins; a
// token's time is an estimate spread over the pause, or over the end of the words before).
// Speech is a run of 30 ms at least a tenth of the piece's loud level: a line that starts in a
// pause starts at the next speech; one whose speech stops within its first second and comes back
// after 200 ms of quiet starts there; any other keeps its start.
void start_lines_at_speech(std::vector<HeardLine>& lines, std::span<const float> samples, double start_ms);

// A text heard without times cut after each sentence's end, as segments without times.
std::vector<HeardSegment> untimed_sentences(std::string_view text);

// Whether `text` ends a sentence: its last character, closing quotes and brackets aside, is a full
// stop, a question or an exclamation mark or an ellipsis (also their full-width forms, the Arabic
// question mark, the Urdu full stop and the Hindi danda), but not a full stop after a title ("Mr.", "Dr."),
// nor, in a `language` that writes ordinal numbers with one (German, Danish, Czech, Finnish, Turkish
// and the others: "am 14. April"), one after a number of one to three digits.
bool ends_sentence(std::string_view text, std::string_view language = {});

}  // namespace tovrinax::whisper
