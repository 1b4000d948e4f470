// The Silero voice-activity model (version 4, its 16 kHz half) computed by the program itself:
// the weights are read from the model's ONNX file and the graph is written out here, layer by
// layer. A frame costs what its arithmetic costs (the short-time spectrum summed as ONNX Runtime
// sums it, the convolutions and the two LSTM layers, each over a batch of rows at once), without
// a general runtime's work per call. Each row is computed on its own in a fixed order, so a frame's
// probability is the same whatever batch it is heard in (a processor without AVX2 and FMA rounds
// each product apart from its sum, and its probabilities differ in the fifth decimal place).
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::audio {

class SileroV4 {
 public:
  static constexpr std::size_t frame_length = 480;  // 30 ms at 16 kHz
  static constexpr std::size_t state_width = 64;
  // A stream's memory: h of both LSTM layers, then c of both layers.
  static constexpr std::size_t state_length = 4 * state_width;

  // Reads the weights from the model file's bytes; fails when the file is not this model (another
  // version, or a graph of another shape).
  static std::expected<std::shared_ptr<const SileroV4>, std::string> load(std::string_view onnx_bytes);

  // The working memory of one caller, for `rows` rows at a time (a call of more goes in turns).
  struct Scratch {
    explicit Scratch(std::size_t rows);
    std::size_t rows_;
    std::vector<float> padded_;
    std::vector<const float*> window_samples_;
    std::vector<float*> window_sums_;
    std::vector<float> raw_, x1_, a_, b_, c_, encoded_, inputs_, gates_;
    std::vector<std::size_t> sounding_;
    std::vector<std::pair<std::size_t, std::size_t>> copies_;  // a row, and the row whose frame it repeats
    std::vector<std::pair<std::size_t, std::size_t>> heard_;   // a row encoded, and its frame's spectrum
    std::vector<std::size_t> layered_;  // by row of the layers' input: the row it encodes
    std::vector<bool> owned_;           // by spectrum: whether a row takes it as it is
  };

  // What the layers before the recurrent ones make of a frame, which depends on the frame alone.
  static constexpr std::size_t encoding_length = 64;

  // The speech probability of `rows` frames (frame_length samples each, one after another), each
  // row with its own state (state_length floats each), which is replaced by the state after the
  // frame. A frame that another row of the call holds to the bit is encoded once for both. With
  // `given`, a row r whose given[r] is set takes that encoding of its frame instead of encoding it.
  // With `gains`, row r hears its frame times gains[r], which takes no sample past -1 or 1: the
  // spectrum is linear in the samples, so the row takes its frame's spectrum times the gain, summed
  // once for every row of the call that holds the frame (the same audio heard at several gains).
  // Its probability is then within about 1e-4 of the amplified frame's (whose sums round otherwise).
  // After a call of at most the scratch's rows, `encoding` holds each row's encoding.
  void run(std::size_t rows, const float* frames, float* states, float* probabilities, Scratch& scratch,
           const float* const* given = nullptr, const float* gains = nullptr) const;
  static std::span<const float> encoding(const Scratch& scratch, std::size_t row) {
    return std::span<const float>(scratch.encoded_).subspan(row * encoding_length, encoding_length);
  }

  struct Weights;
  explicit SileroV4(std::unique_ptr<Weights> weights);
  ~SileroV4();

 private:
  std::unique_ptr<Weights> weights_;
};

}  // namespace tovrinax::audio
