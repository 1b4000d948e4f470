// The Silero v4 network's shapes and weights as its layers read them, shared by the model's loader
// (silero_v4.cpp, which lays the file's weights out this way) and its layers (silero_v4_layers.cpp,
// whose kernels are built for several processors and chosen at run time).
#pragma once

#include "audio/pipeline/silero_v4.hpp"

#include <array>
#include <cstddef>
#include <vector>

namespace tovrinax::audio {

namespace silero_layers {

constexpr std::size_t windows = 7;  // spectrum windows per frame
constexpr std::size_t window_length = 256;
constexpr std::size_t hop = 64;
constexpr std::size_t reflect = 96;  // padding either side of the frame
constexpr std::size_t padded_length = SileroV4::frame_length + 2 * reflect;
constexpr std::size_t bins = 129;
constexpr std::size_t basis_rows = 2 * bins;  // cosines, then sines
// The sines of bins 0 and 128 are zero in every sample, so their sums are zero: the spectrum
// sums the other 256 rows (the cosines of bins 0 to 128, then the sines of bins 1 to 127).
constexpr std::size_t spectrum_rows = 256;
constexpr std::size_t spectrum_block = 16;  // rows of the basis summed side by side
static_assert(spectrum_rows % (2 * spectrum_block) == 0);
constexpr std::size_t raw_stride = 272;  // a window's sums, with room to read whole vectors
constexpr std::size_t first_channels = 264;   // the 258 channels padded to whole vectors of 8
constexpr float spectrum_scale = 1048576.0f;

// A pointwise convolution (or a linear layer) with its weights transposed, input by input, so
// that one input's weights for the outputs lie side by side: in stripes of 16 outputs, each
// stripe in x 16, so that the weights a kernel reads for 16 outputs follow one another in memory
// (a few streams at once for wider kernels).
constexpr std::size_t dense_stripe = 16;
struct Dense {
  std::vector<float> weights;  // out / 16 x in x 16
  std::vector<float> bias;     // out
};
// A depthwise convolution of five taps, tap by tap, each tap's weights for every channel side
// by side.
struct Depthwise {
  std::vector<float> taps;  // 5 x channels
  std::vector<float> bias;  // channels
};

// The layers, each built for the processor it runs on (AVX2 with FMA, or without).
using SpectrumKernel = void (*)(const float*, std::size_t, const float* const*, float* const*);
using FirstChannelsKernel = void (*)(const SileroV4::Weights&, std::size_t, const float*, float*);
using EncoderKernel = void (*)(const SileroV4::Weights&, std::size_t, const float*, float*, float*, float*);
using RecurrentKernel = void (*)(const SileroV4::Weights&, std::size_t, const float*, float*, float*, float*, float*);
SpectrumKernel spectrum_kernel();
FirstChannelsKernel first_channels_kernel();
EncoderKernel encoder_kernel();
RecurrentKernel recurrent_kernel();

}  // namespace silero_layers

struct SileroV4::Weights {
  // Blocks of 16 of the spectrum's rows, each window_length x 16: each sample's weight in the
  // block's rows.
  std::vector<float> basis;
  std::array<float, 7> smoothing{};
  silero_layers::Depthwise first_depthwise;
  silero_layers::Dense first_pointwise, first_projection, reduce1;
  silero_layers::Depthwise block3_depthwise;
  silero_layers::Dense block3_pointwise, block3_projection, reduce2;
  silero_layers::Depthwise block7_depthwise;
  silero_layers::Dense block7_pointwise, reduce3;
  silero_layers::Depthwise block11_depthwise;
  silero_layers::Dense block11_pointwise, block11_projection, reduce4;
  silero_layers::Dense lstm[2];  // [x; h] (128) -> the gates i, o, f, c (256), input and recurrent biases added
  std::array<float, 64> decoder{};
  float decoder_bias = 0;
  // What the layers before the recurrent ones make of a frame of digital silence.
  std::array<float, 64> silence{};
};

}  // namespace tovrinax::audio
