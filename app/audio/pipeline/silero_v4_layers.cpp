// The Silero v4 network's layers (silero_v4.cpp reads their weights and runs a batch through them):
// the spectrum, the encoder's convolutions and the two LSTM layers with the decoder after them. Each
// is built for AVX2 with FMA and for processors without, the one to use chosen at run time.
//
// A batch's rows are laid out channel by channel, each channel a run of (window, row) columns, so
// that every layer is a loop over contiguous columns that the compiler turns into vector
// instructions; a column's value depends on its own row alone and is summed in the same order in
// every build of the loop, so a row's probability does not depend on the batch or the processor.
#include "audio/pipeline/silero_v4_layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrinax::audio::silero_layers {

namespace {

// The spectrum's basis times the padded frame, each of the 7 x 258 values summed sample after
// sample with one rounding per fused multiply-add, as ONNX Runtime's matrix kernels sum them
// (the model's probabilities are sensitive to that rounding: summed otherwise, a frame of loud
// speech moves by 1e-4). With AVX2 and FMA: 16 rows at a time for six windows, so that every
// loaded weight serves several sums. A processor without them rounds after each product and each
// addition.
#if defined(__x86_64__)
// Windows of the batch, Windows at a time, over Blocks blocks of 16 rows side by side (the next
// block follows the first in the basis): each loaded weight serves every window's sum. Three windows
// go over two blocks, as many sums in flight as four windows over one.
template <std::size_t Windows, std::size_t Blocks = 1>
__attribute__((target("avx2,fma"), always_inline)) inline void spectrum_windows(const float* __restrict block,
                                                                                const float* const* samples,
                                                                                float* const* out, std::size_t first) {
  constexpr std::size_t vectors = 2 * Blocks;
  __m256 sums[Windows][vectors];
#pragma GCC unroll 8
  for (std::size_t t = 0; t < Windows; ++t)
#pragma GCC unroll 4
    for (std::size_t v = 0; v < vectors; ++v) sums[t][v] = _mm256_setzero_ps();
  for (std::size_t n = 0; n < window_length; ++n) {
    __m256 weights[vectors];
#pragma GCC unroll 4
    for (std::size_t v = 0; v < vectors; ++v)
      weights[v] = _mm256_loadu_ps(block + (v / 2) * spectrum_block * window_length + n * spectrum_block + 8 * (v % 2));
#pragma GCC unroll 8
    for (std::size_t t = 0; t < Windows; ++t) {
      const __m256 sample = _mm256_broadcast_ss(samples[t] + n);
#pragma GCC unroll 4
      for (std::size_t v = 0; v < vectors; ++v) sums[t][v] = _mm256_fmadd_ps(weights[v], sample, sums[t][v]);
    }
  }
#pragma GCC unroll 8
  for (std::size_t t = 0; t < Windows; ++t)
#pragma GCC unroll 4
    for (std::size_t v = 0; v < vectors; ++v)
      _mm256_storeu_ps(out[t] + first + (v / 2) * spectrum_block + 8 * (v % 2), sums[t][v]);
}

// Block by block, so that a block's weights (16 KB) stay in the first-level cache while every
// window of the batch is summed over them: in as few groups of at most six windows as hold them,
// of sizes that differ by one at most. Four windows or more keep the processor's multiply-adds
// busy; fewer wait on their own sums (a frame's seven windows go as four and three, not six and
// one, which costs two thirds of the six), and three go over two blocks at once.
__attribute__((target("avx2,fma"))) void spectrum_avx2(const float* basis, std::size_t count,
                                                       const float* const* samples, float* const* out) {
  const std::size_t groups = (count + 5) / 6;
  for (std::size_t first = 0; first < spectrum_rows; first += spectrum_block) {
    const float* block = basis + first * window_length;
    std::size_t at = 0;
    for (std::size_t group = 0; group < groups; ++group) {
      const std::size_t size = count / groups + (group < count % groups ? 1 : 0);
      switch (size) {
        case 6: spectrum_windows<6>(block, samples + at, out + at, first); break;
        case 5: spectrum_windows<5>(block, samples + at, out + at, first); break;
        case 4: spectrum_windows<4>(block, samples + at, out + at, first); break;
        case 3:  // this block and the next one, on every second block
          if (first % (2 * spectrum_block) == 0) spectrum_windows<3, 2>(block, samples + at, out + at, first);
          break;
        case 2: spectrum_windows<2>(block, samples + at, out + at, first); break;
        case 1: spectrum_windows<1>(block, samples + at, out + at, first); break;
        default: break;
      }
      at += size;
    }
  }
}
#endif

void spectrum_plain(const float* basis, std::size_t count, const float* const* samples, float* const* out) {
  for (std::size_t t = 0; t < count; ++t) {
    for (std::size_t first = 0; first < spectrum_rows; first += spectrum_block) {
      const float* block = basis + first * window_length;
      float* sums = out[t] + first;
      std::fill_n(sums, spectrum_block, 0.0f);
      for (std::size_t n = 0; n < window_length; ++n) {
        const float sample = samples[t][n];
        const float* weights = block + n * spectrum_block;
        for (std::size_t k = 0; k < spectrum_block; ++k) {
          const float product = weights[k] * sample;
          sums[k] = sums[k] + product;
        }
      }
    }
  }
}

// The other layers' kernels are built for AVX2 with FMA too (Avx), chosen at run time; they
// differ in how many columns and outputs they sum side by side (as many as the processor's
// registers hold), not in the order of any sum, so a row's result does not depend on its batch.
// Helpers on vectors are always inlined: a kernel built for another processor must not call
// them across the calling conventions of two instruction sets.
#define VECTOR_HELPER [[gnu::always_inline]] inline

using f8 = float __attribute__((vector_size(32)));
using i8 = std::int32_t __attribute__((vector_size(32)));

// One value in every lane, as one shuffle: GCC builds a vector of eight equal values lane by lane,
// five shuffles in the layers' inner loops.
VECTOR_HELPER f8 splat(float value) { return __builtin_shuffle(f8{value}, i8{}); }
VECTOR_HELPER i8 splat(std::int32_t value) { return i8{value, value, value, value, value, value, value, value}; }
VECTOR_HELPER f8 load(const float* at) {
  f8 out;
  std::memcpy(&out, at, sizeof out);
  return out;
}
VECTOR_HELPER void store(float* at, f8 value) { std::memcpy(at, &value, sizeof value); }
VECTOR_HELPER f8 select(i8 mask, f8 yes, f8 no) { return mask ? yes : no; }
VECTOR_HELPER f8 max0(f8 x) { return select(x > splat(0.0f), x, splat(0.0f)); }

// e^x with a relative error of about one unit in the last place (Cephes' expf); within
// [-88, 88], which keeps 2^n a normal number. With AVX the clamp and the floor are one
// instruction each (its minimum, maximum and rounding down), which give the comparisons' values
// for every number.
template <bool Avx>
VECTOR_HELPER f8 exp8(f8 x) {
  f8 fx, rounded;
#if defined(__x86_64__)
  if constexpr (Avx) {
    x = __builtin_ia32_maxps256(__builtin_ia32_minps256(x, splat(88.0f)), splat(-88.0f));
    fx = x * splat(1.44269504088896341f) + splat(0.5f);
    rounded = __builtin_ia32_roundps256(fx, 9);  // toward minus infinity, no inexact exception
  } else
#endif
  {
    x = select(x > splat(88.0f), splat(88.0f), x);
    x = select(x < splat(-88.0f), splat(-88.0f), x);
    fx = x * splat(1.44269504088896341f) + splat(0.5f);
    rounded = __builtin_convertvector(__builtin_convertvector(fx, i8), f8);
    rounded = select(rounded > fx, rounded - splat(1.0f), rounded);  // the floor
  }
  x = x - rounded * splat(0.693359375f);
  x = x - rounded * splat(-2.12194440e-4f);
  f8 z = x * x;
  f8 y = splat(1.9875691500e-4f);
  y = y * x + splat(1.3981999507e-3f);
  y = y * x + splat(8.3334519073e-3f);
  y = y * x + splat(4.1665795894e-2f);
  y = y * x + splat(1.6666665459e-1f);
  y = y * x + splat(5.0000001201e-1f);
  y = y * z + x + splat(1.0f);
  i8 power = (__builtin_convertvector(rounded, i8) + splat(127)) << 23;
  f8 scale;
  std::memcpy(&scale, &power, sizeof scale);
  return y * scale;
}

// The natural logarithm of x >= 1 (Cephes' logf) of `Count` vectors in place, in three passes over
// them: the mantissas and exponents, the polynomial, then the sum of the parts. Each pass's vectors
// do not wait on one another, so the polynomial's long chains of dependent operations overlap.
template <std::size_t Count>
VECTOR_HELPER void logs_in_place(float* values) {
  alignas(32) float mantissas[Count * 8], exponents[Count * 8];
  for (std::size_t v = 0; v < Count; ++v) {
    i8 bits;
    std::memcpy(&bits, values + 8 * v, sizeof bits);
    i8 exponent = ((bits >> 23) & splat(0xFF)) - splat(126);
    i8 mantissa_bits = (bits & splat(0x007FFFFF)) | splat(0x3F000000);  // [0.5, 1)
    f8 m;
    std::memcpy(&m, &mantissa_bits, sizeof m);
    f8 e = __builtin_convertvector(exponent, f8);
    i8 small = m < splat(0.707106781186547524f);
    store(exponents + 8 * v, select(small, e - splat(1.0f), e));
    store(mantissas + 8 * v, select(small, m + m - splat(1.0f), m - splat(1.0f)));
  }
  static constexpr float terms[] = {-1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                                    -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f};
  for (std::size_t v = 0; v < Count; ++v) {
    const f8 m = load(mantissas + 8 * v);
    f8 y = splat(7.0376836292e-2f);
#pragma GCC unroll 8
    for (float term : terms) y = y * m + splat(term);
    store(values + 8 * v, y);
  }
  for (std::size_t v = 0; v < Count; ++v) {
    const f8 m = load(mantissas + 8 * v), e = load(exponents + 8 * v), z = m * m;
    f8 y = load(values + 8 * v) * m * z;
    y = y + e * splat(-2.12194440e-4f);
    y = y - splat(0.5f) * z;
    store(values + 8 * v, m + y + e * splat(0.693359375f));
  }
}

template <bool Avx>
VECTOR_HELPER f8 sigmoid8(f8 x) { return splat(1.0f) / (splat(1.0f) + exp8<Avx>(-x)); }
template <bool Avx>
VECTOR_HELPER f8 tanh8(f8 x) { return splat(1.0f) - splat(2.0f) / (exp8<Avx>(x + x) + splat(1.0f)); }

// What a dense layer does to a column's sums after its bias: adds the column's residual when there
// is one, then ReLU when asked.
struct Finish {
  const float* const* residual = nullptr;
  bool relu = false;
};

// Columns of a layer, Columns at a time, over Width of its outputs from `first`: y = bias + the
// sum over inputs c of x[c] * w[c], each sum in input order, the Columns x (Width / 8) sums held in
// registers. The weights lie in stripes of 16 outputs (see Dense).
template <std::size_t In, std::size_t Width, std::size_t Columns>
VECTOR_HELPER void dense(const float* __restrict w, const float* __restrict bias, std::size_t first,
                         const float* const* x, float* const* y, Finish finish) {
  constexpr std::size_t vectors = Width / 8;
  static_assert(Width % 8 == 0 && Columns * vectors <= 12);
  // The loops over columns and vectors are unrolled, so that the sums stay in registers.
  f8 sums[Columns][vectors];
#pragma GCC unroll 8
  for (std::size_t k = 0; k < Columns; ++k)
#pragma GCC unroll 8
    for (std::size_t v = 0; v < vectors; ++v) sums[k][v] = splat(0.0f);
  for (std::size_t c = 0; c < In; ++c) {
    f8 weights[vectors];
#pragma GCC unroll 8
    for (std::size_t v = 0; v < vectors; ++v)
      weights[v] = load(w + ((first + 8 * v) / dense_stripe) * In * dense_stripe + c * dense_stripe +
                        (first + 8 * v) % dense_stripe);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < Columns; ++k) {
      const f8 value = splat(x[k][c]);
#pragma GCC unroll 8
      for (std::size_t v = 0; v < vectors; ++v) sums[k][v] += value * weights[v];
    }
  }
#pragma GCC unroll 8
  for (std::size_t k = 0; k < Columns; ++k)
#pragma GCC unroll 8
    for (std::size_t v = 0; v < vectors; ++v) {
      f8 value = sums[k][v] + load(bias + first + 8 * v);
      if (finish.residual) value = value + load(finish.residual[k] + first + 8 * v);
      if (finish.relu) value = max0(value);
      store(y[k] + first + 8 * v, value);
    }
}

// Outputs begin to end (whole stripes, see Dense) of a few columns (at most six), each loaded weight
// serving every column: sixteen outputs at a time for four columns or more, wider for fewer, so
// that enough sums are in flight.
template <bool Avx, std::size_t In, std::size_t Out, std::size_t Columns>
VECTOR_HELPER void dense_all(const float* w, const float* bias, const float* const* x, float* const* y,
                             Finish finish, std::size_t begin, std::size_t end) {
  constexpr std::size_t width = std::min<std::size_t>(Out, !Avx ? 16 : Columns == 1 ? 64 : Columns <= 3 ? 32 : 16);
  static_assert(Out % width == 0);
  for (std::size_t first = begin; first < end; first += width)
    dense<In, width, Columns>(w, bias, first, x, y, finish);
}

// Columns side by side: six with AVX, two without.
template <bool Avx>
constexpr std::size_t column_group = Avx ? 6 : 2;

template <bool Avx, std::size_t In, std::size_t Out>
VECTOR_HELPER void dense_columns(const float* w, const float* bias, const float* const* x, float* const* y,
                                 std::size_t count, Finish finish = {}, std::size_t begin = 0, std::size_t end = Out) {
  switch (count) {
    case 6: dense_all<Avx, In, Out, 6>(w, bias, x, y, finish, begin, end); break;
    case 5: dense_all<Avx, In, Out, 5>(w, bias, x, y, finish, begin, end); break;
    case 4: dense_all<Avx, In, Out, 4>(w, bias, x, y, finish, begin, end); break;
    case 3: dense_all<Avx, In, Out, 3>(w, bias, x, y, finish, begin, end); break;
    case 2: dense_all<Avx, In, Out, 2>(w, bias, x, y, finish, begin, end); break;
    case 1: dense_all<Avx, In, Out, 1>(w, bias, x, y, finish, begin, end); break;
    default: break;
  }
}

// The groups that `columns` columns are summed in: as few as hold them, of sizes that differ by
// one at most (seven columns go as four and three, not six and one, whose sums would wait on one
// another).
struct Groups {
  std::size_t count, small, larger;  // `larger` groups of small + 1 columns, then groups of small
  template <bool Avx>
  static Groups of(std::size_t columns) {
    const std::size_t count = (columns + column_group<Avx> - 1) / column_group<Avx>;
    return count == 0 ? Groups{0, 0, 0} : Groups{count, columns / count, columns % count};
  }
  std::size_t first(std::size_t group) const { return group * small + std::min(group, larger); }
  std::size_t size(std::size_t group) const { return small + (group < larger ? 1 : 0); }
};

// Which windows of a row's input a layer reads: every `stride`-th of `windows`, from the first.
struct Windows {
  std::size_t count, stride = 1;
  std::size_t out() const { return (count - 1) / stride + 1; }
  // Where output column `at` (row after row, each row's output windows in order) reads its input.
  std::size_t input(std::size_t at) const { return (at / out()) * count + (at % out()) * stride; }
};

// Every output window's column of a pointwise layer (input columns InStride apart), a group of
// columns at a time, then with `relu` ReLU after adding `residual` (when there is one: the input of
// the block, read at the same windows as `in` or, when `residual_windows` are given, at those).
template <bool Avx, std::size_t In, std::size_t Out, std::size_t InStride = In>
VECTOR_HELPER void pointwise(const Dense& layer, const float* x, std::size_t rows, Windows in, float* y,
                             const float* residual, bool relu, std::optional<Windows> residual_windows = {}) {
  const std::size_t columns = rows * in.out();
  const Groups groups = Groups::of<Avx>(columns);
  for (std::size_t group = 0; group < groups.count; ++group) {
    const std::size_t column = groups.first(group), count = groups.size(group);
    const float* from[6];
    float* to[6];
    const float* added[6];
    for (std::size_t k = 0; k < count; ++k) {
      from[k] = x + in.input(column + k) * InStride;
      to[k] = y + (column + k) * Out;
      if (residual)
        added[k] = residual + (residual_windows ? residual_windows->input(column + k) : column + k) * Out;
    }
    dense_columns<Avx, In, Out>(layer.weights.data(), layer.bias.data(), from, to, count,
                                Finish{residual ? added : nullptr, relu || residual});
  }
}

// A depthwise layer of five taps over each row's windows (zero beyond them), then ReLU, at the
// output windows of `in`.
template <std::size_t Channels>
VECTOR_HELPER void depthwise(const Depthwise& layer, const float* x, std::size_t rows, Windows in, float* y) {
  static_assert(Channels % 8 == 0);
  // A row's channels eight at a time, each vector's taps loaded once for all its windows.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < Channels; c += 8) {
      f8 taps[5];
#pragma GCC unroll 5
      for (std::size_t j = 0; j < 5; ++j) taps[j] = load(layer.taps.data() + j * Channels + c);
      const f8 bias = load(layer.bias.data() + c);
      for (std::size_t o = 0; o < in.out(); ++o) {
        const std::size_t t = o * in.stride;
        const std::size_t first = t >= 2 ? 0 : 2 - t;
        const std::size_t last = std::min<std::size_t>(5, in.count + 2 - t);
        f8 sum = splat(0.0f);
        for (std::size_t j = first; j < last; ++j) sum += taps[j] * load(x + (r * in.count + t + j - 2) * Channels + c);
        store(y + (r * in.out() + o) * Channels + c, max0(sum + bias));
      }
    }
}

// From the spectrum's sums to the first layer's 258 channels: the magnitudes, and the log
// magnitudes less their mean over bins, smoothed over the windows (reflected at both ends) and
// averaged. Each square is rounded before the sum, as the model's graph has it.
// The square roots are rounded once whichever way they are taken: eight at a time with AVX.
template <bool Avx>
VECTOR_HELPER f8 roots(f8 x) {
#if defined(__x86_64__)
  if constexpr (Avx) return __builtin_ia32_sqrtps256(x);
#endif
  f8 root;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < 8; ++i) root[i] = std::sqrt(x[i]);
  return root;
}

template <bool Avx>
VECTOR_HELPER void first_channels_body(const SileroV4::Weights& w, std::size_t rows, const float* raw, float* x1) {
  // A row's log arguments, its windows' 129 bins one after another (the last vector of a window
  // runs into the next window, whose own values then replace those lanes).
  constexpr std::size_t values_length = windows * bins, vectors = (values_length + 7) / 8;
  for (std::size_t r = 0; r < rows; ++r) {
    float values[windows * bins + 9];
    for (std::size_t t = 0; t < windows; ++t) {
      const float* sums = raw + (r * windows + t) * raw_stride;
      float* column = x1 + (r * windows + t) * first_channels;
      for (std::size_t k = 0; k < 136; k += 8) {
        const f8 re = load(sums + k);
        f8 im = load(sums + (bins - 1) + k);  // the sine of bin k, none for 0 and 128
        if (k == 0 || k == bins - 1) im[0] = 0.0f;
        const f8 root = roots<Avx>(re * re + im * im);
        store(column + k, root);  // the lanes past bin 128 are replaced by the logs below
        store(values + t * bins + k, splat(1.0f) + root * splat(spectrum_scale));
      }
    }
    // The logs; the last vector's lane past the values is a value of the last window's too.
    logs_in_place<vectors>(values);
    const float* logs = values;
    // Each window's mean log, the windows' sums side by side (each in bin order).
    std::array<float, windows> mean{};
    for (std::size_t k = 0; k < bins; ++k)
#pragma GCC unroll 7
      for (std::size_t t = 0; t < windows; ++t) mean[t] += logs[t * bins + k];
    for (auto& m : mean) m /= static_cast<float>(bins);
    const std::array<float, 13> padded{mean[3], mean[2], mean[1], mean[0], mean[1], mean[2], mean[3],
                                       mean[4], mean[5], mean[6], mean[5], mean[4], mean[3]};
    float smoothed = 0;
    for (std::size_t t = 0; t < windows; ++t) {
      float sum = 0;
      for (std::size_t j = 0; j < 7; ++j) sum += w.smoothing[j] * padded[t + j];
      smoothed += sum;
    }
    const float level = smoothed / static_cast<float>(windows);
    for (std::size_t t = 0; t < windows; ++t) {
      float* column = x1 + (r * windows + t) * first_channels;
      for (std::size_t k = 0; k + 8 <= bins; k += 8) store(column + bins + k, load(logs + t * bins + k) - splat(level));
      column[basis_rows - 1] = logs[t * bins + bins - 1] - level;
      for (std::size_t k = basis_rows; k < first_channels; ++k) column[k] = 0.0f;
    }
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void first_channels_avx2(const SileroV4::Weights& w,
                                                                                      std::size_t rows,
                                                                                      const float* raw, float* x1) {
  first_channels_body<true>(w, rows, raw, x1);
}
#endif
__attribute__((optimize("fp-contract=off"))) void first_channels_plain(const SileroV4::Weights& w, std::size_t rows,
                                                                       const float* raw, float* x1) {
  first_channels_body<false>(w, rows, raw, x1);
}

template <bool Avx>
VECTOR_HELPER void encoder_body(const SileroV4::Weights& w, std::size_t rows, const float* x1, float* a, float* b,
                                float* c) {
  // Each reduction of stride 2 reads every second window of the block before it, so the block is
  // computed at those windows only (three of seven, two of four and one of two go unread).
  // 258 -> 16 channels at windows 0, 2, 4 and 6 of 7, with a projection of the input beside it;
  // then the reduction over those 4.
  depthwise<first_channels>(w.first_depthwise, x1, rows, {7, 2}, a);
  pointwise<Avx, basis_rows, 16, first_channels>(w.first_projection, x1, rows, {7, 2}, c, nullptr, false);
  pointwise<Avx, basis_rows, 16, first_channels>(w.first_pointwise, a, rows, {4}, b, c, true);
  pointwise<Avx, 16, 16>(w.reduce1, b, rows, {4}, c, nullptr, true);
  // 16 -> 32 channels at windows 0 and 2 of 4; then the reduction over those 2.
  depthwise<16>(w.block3_depthwise, c, rows, {4, 2}, a);
  pointwise<Avx, 16, 32>(w.block3_projection, c, rows, {4, 2}, b, nullptr, false);
  pointwise<Avx, 16, 32>(w.block3_pointwise, a, rows, {2}, c, b, true);
  pointwise<Avx, 32, 32>(w.reduce2, c, rows, {2}, b, nullptr, true);
  // 32 channels at window 0 of 2, the input itself as the residual; then the reduction over it.
  depthwise<32>(w.block7_depthwise, b, rows, {2, 2}, a);
  pointwise<Avx, 32, 32>(w.block7_pointwise, a, rows, {1}, c, b, true, Windows{2, 2});
  pointwise<Avx, 32, 32>(w.reduce3, c, rows, {1}, b, nullptr, true);
  // 32 -> 64 channels over the last window.
  depthwise<32>(w.block11_depthwise, b, rows, {1}, a);
  pointwise<Avx, 32, 64>(w.block11_projection, b, rows, {1}, c, nullptr, false);
  pointwise<Avx, 32, 64>(w.block11_pointwise, a, rows, {1}, b, c, true);
  pointwise<Avx, 64, 64>(w.reduce4, b, rows, {1}, c, nullptr, true);
}

// Both LSTM layers for every row, each on its own memory (h of both layers, then c of both), the
// rows' gates a group of rows at a time; then the decoder: ReLU, one weighted sum, the sigmoid.
template <bool Avx>
VECTOR_HELPER void recurrent_body(const SileroV4::Weights& w, std::size_t rows, const float* encoded, float* states,
                                  float* probabilities, float* inputs, float* gates) {
  // The first layer's input: [the encoding; h of the first layer]. The second layer's, [h of the
  // first layer (after this frame); h of the second layer], lies in the state as it is.
  for (std::size_t r = 0; r < rows; ++r) {
    std::copy_n(encoded + r * 64, 64, inputs + r * 128);
    std::copy_n(states + r * SileroV4::state_length, 64, inputs + r * 128 + 64);
  }
  for (std::size_t layer = 0; layer < 2; ++layer) {
    const float* x = layer == 0 ? inputs : states;
    const std::size_t stride = layer == 0 ? 128 : SileroV4::state_length;
    // The gates of all 256 outputs: [x; h] times the layer's weights, a chunk of 64 outputs at a
    // time for every group of rows, so that the chunk's weights (32 KB) are read from memory once.
    const Groups groups = Groups::of<Avx>(rows);
    constexpr std::size_t chunk_outputs = 64;
    for (std::size_t chunk = 0; chunk < 256; chunk += chunk_outputs)
      for (std::size_t group = 0; group < groups.count; ++group) {
        const std::size_t first = groups.first(group), count = groups.size(group);
        const float* from[6];
        float* to[6];
        for (std::size_t k = 0; k < count; ++k) {
          from[k] = x + (first + k) * stride;
          to[k] = gates + (first + k) * 256;
        }
        dense_columns<Avx, 128, 256>(w.lstm[layer].weights.data(), w.lstm[layer].bias.data(), from, to, count, {},
                                     chunk, chunk + chunk_outputs);
      }
    // Gates in the order input, output, forget, cell.
    for (std::size_t r = 0; r < rows; ++r) {
      float* h = states + r * SileroV4::state_length + layer * 64;
      float* c = h + 128;
      float* g = gates + r * 256;
      // Each function over its run of gates, whose vectors do not wait on one another.
      for (std::size_t k = 0; k < 192; k += 8) store(g + k, sigmoid8<Avx>(load(g + k)));
      for (std::size_t k = 192; k < 256; k += 8) store(g + k, tanh8<Avx>(load(g + k)));
      for (std::size_t k = 0; k < 64; k += 8) store(c + k, load(g + 128 + k) * load(c + k) + load(g + k) * load(g + 192 + k));
      for (std::size_t k = 0; k < 64; k += 8) store(h + k, load(g + 64 + k) * tanh8<Avx>(load(c + k)));
    }
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const float* state = states + r * SileroV4::state_length;
    float sum = 0;
    for (std::size_t k = 0; k < 64; ++k) sum += w.decoder[k] * std::max(state[64 + k], 0.0f);
    const f8 p = sigmoid8<Avx>(splat(sum + w.decoder_bias));
    probabilities[r] = p[0];
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void encoder_avx2(const SileroV4::Weights& w, std::size_t rows, const float* x1,
                                                      float* a, float* b, float* c) {
  encoder_body<true>(w, rows, x1, a, b, c);
}
__attribute__((target("avx2,fma"))) void recurrent_avx2(const SileroV4::Weights& w, std::size_t rows,
                                                        const float* encoded, float* states, float* probabilities,
                                                        float* inputs, float* gates) {
  recurrent_body<true>(w, rows, encoded, states, probabilities, inputs, gates);
}
#endif
void encoder_plain(const SileroV4::Weights& w, std::size_t rows, const float* x1, float* a, float* b, float* c) {
  encoder_body<false>(w, rows, x1, a, b, c);
}
void recurrent_plain(const SileroV4::Weights& w, std::size_t rows, const float* encoded, float* states,
                     float* probabilities, float* inputs, float* gates) {
  recurrent_body<false>(w, rows, encoded, states, probabilities, inputs, gates);
}

bool has_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

SpectrumKernel spectrum_kernel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return spectrum_avx2;
#endif
  return spectrum_plain;
}

FirstChannelsKernel first_channels_kernel() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return first_channels_avx2;
#endif
  return first_channels_plain;
}

EncoderKernel encoder_kernel() {
#if defined(__x86_64__)
  if (has_avx2()) return encoder_avx2;
#endif
  return encoder_plain;
}

RecurrentKernel recurrent_kernel() {
#if defined(__x86_64__)
  if (has_avx2()) return recurrent_avx2;
#endif
  return recurrent_plain;
}

}  // namespace tovrinax::audio::silero_layers
