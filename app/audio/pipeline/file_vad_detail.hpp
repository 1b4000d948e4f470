// What the file detector's passes (file_vad_passes.cpp) take from the rest of the detector
// (file_vad.cpp): its sizes, the levels and gains that change a listener's audio, and what a
// listener found over a piece and how the pieces' finds are joined.
#pragma once

#include "audio/pipeline/vad.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio::file_vad_detail {

constexpr std::string_view file_vad_log = "app_lib::audio::vad";
constexpr std::string_view vad_cancelled_text = "VAD processing cancelled";
constexpr std::string_view ended_early_text = "audio ended early";
constexpr std::size_t level_frame = 480;
constexpr std::size_t one_pass_limit = 960000;  // one minute at 16 kHz
constexpr std::size_t progress_chunk = 160000;  // 10 s: progress is weighed once per chunk heard
// What the levels read of the file at a time: whole frames, so every frame is measured on all of
// its samples however the file is shared out.
constexpr std::size_t level_chunk = 334 * level_frame;
// Pieces are at least a minute long and lie on the grid of the detector's 30 ms frames
// (level_frame); each is heard after the 5 s before it. Settled is not identical: the model's
// state keeps a trace of where it started, so a frame near a threshold may still fall the other
// way and move a boundary by a frame.
constexpr std::size_t min_piece_samples = 960000;
constexpr std::size_t warm_up_samples = 168 * level_frame;
// What a piece reads of the file at a time.
constexpr std::size_t read_samples = 16000;
static_assert(min_piece_samples % level_frame == 0);

// The levelling gains of frames [first, first + gains.size()) of a file whose last frame is
// `last`.
struct FrameGains {
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<float> gains;
};

// How a listener's audio is changed: by one gain for the whole file, or by frame gains; each
// sample then clamped to [-1, 1]. Neither: the file's audio as it is.
struct Hearing {
  float gain = 1.0f;
  std::shared_ptr<const FrameGains> levelling;
};

// What one listener heard over one piece, on the file's clock. Segments carry their times only.
struct PieceFinds {
  std::vector<SpeechSegment> own;           // speech that began inside the piece
  std::optional<SpeechSegment> inherited;   // the end of speech already open when the piece began
  bool inherited_still_open = false;        // that speech outlasts the piece
  std::optional<double> open_start_ms;      // speech begun in the piece and still open at its end
};

// ---- levels and gains (file_vad.cpp)

// The levels of frames [from, to) of the first n samples of the source into `levels` (indexed by
// frame), each frame on all of its samples (the last one of the n may be shorter).
void measure_levels(const SampleSource& source, std::size_t n, std::size_t from, std::size_t to, float* levels);
std::vector<float> frame_levels(const SampleSource& source, std::size_t n, std::size_t threads);
float quiet_recording_gain(const std::vector<float>& levels);
std::optional<std::vector<float>> quiet_frame_gains(const std::vector<float>& levels);
void prepare(const Hearing& hearing, std::span<const float> in, std::size_t first_index, std::span<float> out);
std::optional<float> one_gain(const Hearing& hearing, std::span<const float> in, std::size_t first_index);

// ---- pieces (file_vad.cpp)

std::expected<PieceFinds, std::string> finish_piece(VadProcessor& processor, std::vector<SpeechSegment> heard,
                                                    std::optional<std::uint64_t> open_at_begin, std::size_t from,
                                                    bool last);
std::size_t warm_up_start(std::size_t begin);
std::vector<SpeechSegment> join_pieces(std::vector<PieceFinds>& pieces);
SpeechRange range_of(const SpeechSegment& segment, std::size_t n);
std::vector<SpeechRange> unite(const std::vector<std::vector<SpeechRange>>& lists);

}  // namespace tovrinax::audio::file_vad_detail
