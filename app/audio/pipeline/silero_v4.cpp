// The Silero v4 graph for 16 kHz audio, as its ONNX file describes it:
//
//   frame (480) -> reflect-padded by 96 -> 7 windows of 256 every 64 -> Hann-windowed spectrum
//   magnitude (129 bins) -> log(1 + m * 2^20), less its mean after smoothing over the windows
//   -> [magnitude; normalised log] (258 channels) -> four encoder blocks of depthwise (5 taps) and
//   pointwise convolutions with ReLU, three of them halving the windows (7 -> 4 -> 2 -> 1)
//   -> two LSTM layers of 64 (the stream's memory) -> ReLU, one weighted sum, sigmoid.
//
// The file's spectrum is a convolution with a 258 x 256 basis of Hann-windowed cosines and sines
// (three quarters of the model's arithmetic), summed here as ONNX Runtime sums it; the two rows
// of zeros (the sines of bins 0 and 128) are left out. Every layer uses the file's weights as
// they are.
//
// A batch's rows are laid out channel by channel, each channel a run of (window, row) columns, so
// that every layer is a loop over contiguous columns that the compiler turns into vector
// instructions; a column's value depends on its own row alone and is summed in the same order in
// every build of the loop, so a row's probability does not depend on the batch or the processor.
#include "audio/pipeline/silero_v4.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrinax::audio {

// ---- the model file ------------------------------------------------------------------------

namespace {

// Just enough of the ONNX format (protocol buffers) to find the model's graph, its nodes and
// their tensors.
struct Tensor {
  std::vector<std::int64_t> dims;
  std::int32_t type = 0;  // 1: float, 7: int64
  std::vector<float> floats;
  std::vector<std::int64_t> ints;
};

struct Graph;
struct Node {
  std::string op;
  std::vector<std::string> inputs;
  std::map<std::string, std::vector<std::int64_t>> ints;  // integer attributes
  std::map<std::string, std::shared_ptr<Graph>> graphs;   // subgraph attributes
};

struct Graph {
  std::vector<Node> nodes;
  std::map<std::string, Tensor> initializers;
};

class Wire {
 public:
  explicit Wire(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  bool failed() const { return failed_; }

  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) return fail();
      auto byte = static_cast<unsigned char>(bytes_[at_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail();
  }
  std::string_view bytes() {
    auto length = varint();
    if (failed_ || length > bytes_.size() - at_) return fail(), std::string_view();
    auto out = bytes_.substr(at_, length);
    at_ += length;
    return out;
  }
  std::uint32_t fixed32() {
    if (bytes_.size() - at_ < 4) return static_cast<std::uint32_t>(fail());
    std::uint32_t value;
    std::memcpy(&value, bytes_.data() + at_, 4);
    at_ += 4;
    return value;
  }
  void skip(std::uint32_t wire_type) {
    switch (wire_type) {
      case 0: varint(); break;
      case 1: at_ = bytes_.size() - at_ >= 8 ? at_ + 8 : (fail(), at_); break;
      case 2: bytes(); break;
      case 5: fixed32(); break;
      default: fail();
    }
  }

 private:
  std::uint64_t fail() {
    failed_ = true;
    at_ = bytes_.size();
    return 0;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// A repeated integer field, written packed or one by one.
void read_ints(Wire& wire, std::uint32_t wire_type, std::vector<std::int64_t>& out) {
  if (wire_type == 2) {
    Wire packed(wire.bytes());
    while (!packed.done() && !packed.failed()) out.push_back(static_cast<std::int64_t>(packed.varint()));
  } else {
    out.push_back(static_cast<std::int64_t>(wire.varint()));
  }
}

std::optional<std::pair<std::string, Tensor>> read_tensor(std::string_view bytes) {
  Wire wire(bytes);
  Tensor tensor;
  std::string name;
  std::string_view raw;
  while (!wire.done()) {
    auto key = wire.varint();
    auto field = key >> 3;
    auto type = static_cast<std::uint32_t>(key & 7);
    if (field == 1) read_ints(wire, type, tensor.dims);
    else if (field == 2) tensor.type = static_cast<std::int32_t>(wire.varint());
    else if (field == 4 && type == 2) {
      Wire packed(wire.bytes());
      while (!packed.done() && !packed.failed()) tensor.floats.push_back(std::bit_cast<float>(packed.fixed32()));
    } else if (field == 4 && type == 5) tensor.floats.push_back(std::bit_cast<float>(wire.fixed32()));
    else if (field == 7) read_ints(wire, type, tensor.ints);
    else if (field == 8 && type == 2) name = std::string(wire.bytes());
    else if (field == 9 && type == 2) raw = wire.bytes();
    else wire.skip(type);
  }
  if (wire.failed()) return std::nullopt;
  if (!raw.empty()) {
    if (tensor.type == 1) {
      tensor.floats.resize(raw.size() / 4);
      std::memcpy(tensor.floats.data(), raw.data(), tensor.floats.size() * 4);
    } else if (tensor.type == 7) {
      tensor.ints.resize(raw.size() / 8);
      std::memcpy(tensor.ints.data(), raw.data(), tensor.ints.size() * 8);
    }
  }
  return std::make_pair(std::move(name), std::move(tensor));
}

std::shared_ptr<Graph> read_graph(std::string_view bytes, int depth);

std::optional<Node> read_node(std::string_view bytes, int depth) {
  Wire wire(bytes);
  Node node;
  while (!wire.done()) {
    auto key = wire.varint();
    auto field = key >> 3;
    auto type = static_cast<std::uint32_t>(key & 7);
    if (field == 1 && type == 2) node.inputs.emplace_back(wire.bytes());
    else if (field == 4 && type == 2) node.op = std::string(wire.bytes());
    else if (field == 5 && type == 2) {
      Wire attribute(wire.bytes());
      std::string name;
      std::vector<std::int64_t> ints;
      std::shared_ptr<Graph> graph;
      while (!attribute.done()) {
        auto akey = attribute.varint();
        auto afield = akey >> 3;
        auto atype = static_cast<std::uint32_t>(akey & 7);
        if (afield == 1 && atype == 2) name = std::string(attribute.bytes());
        else if (afield == 3 && atype == 0) ints.push_back(static_cast<std::int64_t>(attribute.varint()));
        else if (afield == 8) read_ints(attribute, atype, ints);
        else if (afield == 6 && atype == 2) graph = read_graph(attribute.bytes(), depth + 1);
        else attribute.skip(atype);
      }
      if (attribute.failed()) return std::nullopt;
      if (graph) node.graphs[name] = std::move(graph);
      else node.ints[name] = std::move(ints);
    } else wire.skip(type);
  }
  if (wire.failed()) return std::nullopt;
  return node;
}

std::shared_ptr<Graph> read_graph(std::string_view bytes, int depth) {
  if (depth > 4) return nullptr;
  auto graph = std::make_shared<Graph>();
  Wire wire(bytes);
  while (!wire.done()) {
    auto key = wire.varint();
    auto field = key >> 3;
    auto type = static_cast<std::uint32_t>(key & 7);
    if (field == 1 && type == 2) {
      auto node = read_node(wire.bytes(), depth);
      if (!node) return nullptr;
      graph->nodes.push_back(std::move(*node));
    } else if (field == 5 && type == 2) {
      auto tensor = read_tensor(wire.bytes());
      if (!tensor) return nullptr;
      graph->initializers.insert(std::move(*tensor));
    } else {
      wire.skip(type);
    }
  }
  if (wire.failed()) return nullptr;
  return graph;
}

std::shared_ptr<Graph> read_model(std::string_view bytes) {
  Wire wire(bytes);
  std::shared_ptr<Graph> graph;
  while (!wire.done()) {
    auto key = wire.varint();
    if ((key >> 3) == 7 && (key & 7) == 2) graph = read_graph(wire.bytes(), 0);
    else wire.skip(static_cast<std::uint32_t>(key & 7));
  }
  return wire.failed() ? nullptr : graph;
}

const Node* first_node(const Graph& graph, std::string_view op) {
  for (const auto& node : graph.nodes)
    if (node.op == op) return &node;
  return nullptr;
}

}  // namespace

// ---- the weights -----------------------------------------------------------------------------

namespace {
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

std::vector<float> transpose(const std::vector<float>& weights, std::size_t out, std::size_t in,
                             std::size_t out_stride) {
  std::vector<float> t(in * out_stride, 0.0f);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t c = 0; c < in; ++c) t[c * out_stride + o] = weights[o * in + c];
  return t;
}

Dense dense_of(const std::vector<float>& weights, const std::vector<float>& bias, std::size_t out, std::size_t in) {
  std::vector<float> striped(out * in);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t c = 0; c < in; ++c)
      striped[(o / dense_stripe) * in * dense_stripe + c * dense_stripe + o % dense_stripe] = weights[o * in + c];
  return Dense{std::move(striped), bias};
}

Depthwise depthwise_of(const std::vector<float>& weights, const std::vector<float>& bias, std::size_t channels,
                       std::size_t stride) {
  Depthwise d{transpose(weights, channels, 5, stride), std::vector<float>(stride, 0.0f)};
  std::copy(bias.begin(), bias.end(), d.bias.begin());
  return d;
}
}  // namespace

struct SileroV4::Weights {
  // Blocks of 16 of the spectrum's rows, each window_length x 16: each sample's weight in the
  // block's rows.
  std::vector<float> basis;
  std::array<float, 7> smoothing{};
  Depthwise first_depthwise;
  Dense first_pointwise, first_projection, reduce1;
  Depthwise block3_depthwise;
  Dense block3_pointwise, block3_projection, reduce2;
  Depthwise block7_depthwise;
  Dense block7_pointwise, reduce3;
  Depthwise block11_depthwise;
  Dense block11_pointwise, block11_projection, reduce4;
  Dense lstm[2];  // [x; h] (128) -> the gates i, o, f, c (256), input and recurrent biases added
  std::array<float, 64> decoder{};
  float decoder_bias = 0;
  // What the layers before the recurrent ones make of a frame of digital silence.
  std::array<float, 64> silence{};
};

namespace {
void encode_silence(SileroV4::Weights& weights);
}

SileroV4::SileroV4(std::unique_ptr<Weights> weights) : weights_(std::move(weights)) {}
SileroV4::~SileroV4() = default;

std::expected<std::shared_ptr<const SileroV4>, std::string> SileroV4::load(std::string_view onnx_bytes) {
  auto refuse = [](std::string why) -> std::expected<std::shared_ptr<const SileroV4>, std::string> {
    return std::unexpected("the voice activity model is not the Silero v4 model: " + why);
  };
  auto model = read_model(onnx_bytes);
  if (!model) return refuse("the file cannot be read as a model");
  const Node* branch = first_node(*model, "If");
  if (!branch || !branch->graphs.contains("then_branch")) return refuse("no 16 kHz branch");
  const Graph& graph = *branch->graphs.at("then_branch");

  auto tensor = [&](const Graph& local, const std::string& name) -> const Tensor* {
    if (auto found = local.initializers.find(name); found != local.initializers.end()) return &found->second;
    if (auto found = graph.initializers.find(name); found != graph.initializers.end()) return &found->second;
    if (auto found = model->initializers.find(name); found != model->initializers.end()) return &found->second;
    return nullptr;
  };
  auto floats = [&](const Graph& local, const std::string& name,
                    std::vector<std::int64_t> dims) -> std::optional<std::vector<float>> {
    const Tensor* found = tensor(local, name);
    if (!found || found->type != 1 || found->dims != dims) return std::nullopt;
    std::size_t count = 1;
    for (auto dim : dims) count *= static_cast<std::size_t>(dim);
    if (found->floats.size() != count) return std::nullopt;
    return found->floats;
  };

  // The convolutions in the graph's order, each with its weight's shape and stride.
  struct Expected {
    std::vector<std::int64_t> dims;
    bool bias;
    std::int64_t stride;
  };
  const std::vector<Expected> convolutions{
      {{258, 1, 256}, false, 64}, {{1, 1, 7}, false, 1},  {{258, 1, 5}, true, 1}, {{16, 258, 1}, true, 1},
      {{16, 258, 1}, true, 1},    {{16, 16, 1}, true, 2}, {{16, 1, 5}, true, 1},  {{32, 16, 1}, true, 1},
      {{32, 16, 1}, true, 1},     {{32, 32, 1}, true, 2}, {{32, 1, 5}, true, 1},  {{32, 32, 1}, true, 1},
      {{32, 32, 1}, true, 2},     {{32, 1, 5}, true, 1},  {{64, 32, 1}, true, 1}, {{64, 32, 1}, true, 1},
      {{64, 64, 1}, true, 1},     {{1, 64, 1}, true, 1}};
  struct Read {
    std::vector<float> weights, bias;
  };
  std::vector<Read> convs;
  const Graph* recurrent = nullptr;
  for (const auto& node : graph.nodes) {
    if (node.op == "If" && node.graphs.contains("then_branch") &&
        first_node(*node.graphs.at("then_branch"), "LSTM"))
      recurrent = node.graphs.at("then_branch").get();
    if (node.op != "Conv") continue;
    const std::size_t index = convs.size();
    if (index >= convolutions.size() || node.inputs.size() < 2) return refuse("other convolutions");
    const auto& want = convolutions[index];
    auto strides = node.ints.find("strides");
    if (strides == node.ints.end() || strides->second != std::vector<std::int64_t>{want.stride})
      return refuse("other strides");
    Read conv;
    auto weights = floats(graph, node.inputs[1], want.dims);
    if (!weights) return refuse("other weights");
    conv.weights = std::move(*weights);
    if (want.bias) {
      if (node.inputs.size() < 3) return refuse("a convolution without bias");
      auto bias = floats(graph, node.inputs[2], {want.dims[0]});
      if (!bias) return refuse("other biases");
      conv.bias = std::move(*bias);
    } else if (node.inputs.size() > 2) {
      return refuse("a convolution with bias");
    }
    convs.push_back(std::move(conv));
  }
  if (convs.size() != convolutions.size()) return refuse("other convolutions");
  if (!recurrent) return refuse("no recurrent layers");

  // The constants of the spectrum: the frame padded by 96 either side, log(1 + m * 2^20).
  {
    const Node* pad = first_node(graph, "Pad");
    const Tensor* pads = pad && pad->inputs.size() > 1 ? tensor(graph, pad->inputs[1]) : nullptr;
    if (!pads || pads->ints != std::vector<std::int64_t>{0, 0, 0, 96, 0, 0, 0, 96}) return refuse("other padding");
    const Node* mul = first_node(graph, "Mul");
    const Tensor* scale = mul && mul->inputs.size() > 1 ? tensor(graph, mul->inputs[1]) : nullptr;
    if (!scale || scale->floats != std::vector<float>{spectrum_scale}) return refuse("another spectrum scale");
  }

  auto weights = std::make_unique<Weights>();
  for (std::size_t n = 0; n < window_length; ++n)
    if (convs[0].weights[bins * window_length + n] != 0.0f || convs[0].weights[(basis_rows - 1) * window_length + n] != 0.0f)
      return refuse("another spectrum");
  weights->basis.assign(spectrum_rows * window_length, 0.0f);
  for (std::size_t row = 0; row < spectrum_rows; ++row) {
    const std::size_t file_row = row < bins ? row : row + 1;
    for (std::size_t n = 0; n < window_length; ++n)
      weights->basis[(row / spectrum_block) * spectrum_block * window_length + n * spectrum_block +
                     row % spectrum_block] = convs[0].weights[file_row * window_length + n];
  }
  std::copy_n(convs[1].weights.begin(), 7, weights->smoothing.begin());
  weights->first_depthwise = depthwise_of(convs[2].weights, convs[2].bias, basis_rows, first_channels);
  weights->first_pointwise = dense_of(convs[3].weights, convs[3].bias, 16, basis_rows);
  weights->first_projection = dense_of(convs[4].weights, convs[4].bias, 16, basis_rows);
  weights->reduce1 = dense_of(convs[5].weights, convs[5].bias, 16, 16);
  weights->block3_depthwise = depthwise_of(convs[6].weights, convs[6].bias, 16, 16);
  weights->block3_pointwise = dense_of(convs[7].weights, convs[7].bias, 32, 16);
  weights->block3_projection = dense_of(convs[8].weights, convs[8].bias, 32, 16);
  weights->reduce2 = dense_of(convs[9].weights, convs[9].bias, 32, 32);
  weights->block7_depthwise = depthwise_of(convs[10].weights, convs[10].bias, 32, 32);
  weights->block7_pointwise = dense_of(convs[11].weights, convs[11].bias, 32, 32);
  weights->reduce3 = dense_of(convs[12].weights, convs[12].bias, 32, 32);
  weights->block11_depthwise = depthwise_of(convs[13].weights, convs[13].bias, 32, 32);
  weights->block11_pointwise = dense_of(convs[14].weights, convs[14].bias, 64, 32);
  weights->block11_projection = dense_of(convs[15].weights, convs[15].bias, 64, 32);
  weights->reduce4 = dense_of(convs[16].weights, convs[16].bias, 64, 64);
  std::copy_n(convs[17].weights.begin(), 64, weights->decoder.begin());
  weights->decoder_bias = convs[17].bias[0];

  std::size_t layer = 0;
  for (const auto& node : recurrent->nodes) {
    if (node.op != "LSTM") continue;
    if (layer == 2 || node.inputs.size() < 4) return refuse("other recurrent layers");
    auto hidden = node.ints.find("hidden_size");
    if (hidden == node.ints.end() || hidden->second != std::vector<std::int64_t>{64}) return refuse("another LSTM size");
    auto input = floats(*recurrent, node.inputs[1], {1, 256, 64});
    auto recurrence = floats(*recurrent, node.inputs[2], {1, 256, 64});
    auto bias = floats(*recurrent, node.inputs[3], {1, 512});
    if (!input || !recurrence || !bias) return refuse("other LSTM weights");
    // [W R]: the gate's weights for the input, then for the last h.
    std::vector<float> joined(256 * 128);
    for (std::size_t g = 0; g < 256; ++g)
      for (std::size_t k = 0; k < 64; ++k) {
        joined[g * 128 + k] = (*input)[g * 64 + k];
        joined[g * 128 + 64 + k] = (*recurrence)[g * 64 + k];
      }
    std::vector<float> biases(256);
    for (std::size_t g = 0; g < 256; ++g) biases[g] = (*bias)[g] + (*bias)[256 + g];
    weights->lstm[layer++] = dense_of(joined, biases, 256, 128);
  }
  if (layer != 2) return refuse("other recurrent layers");
  encode_silence(*weights);
  return std::make_shared<const SileroV4>(std::move(weights));
}

// ---- the arithmetic --------------------------------------------------------------------------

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

using SpectrumKernel = void (*)(const float*, std::size_t, const float* const*, float* const*);

SpectrumKernel spectrum_kernel() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return spectrum_avx2;
#endif
  return spectrum_plain;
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

using FirstChannelsKernel = void (*)(const SileroV4::Weights&, std::size_t, const float*, float*);

FirstChannelsKernel first_channels_kernel() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return first_channels_avx2;
#endif
  return first_channels_plain;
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

SileroV4::Scratch::Scratch(std::size_t rows) : rows_(std::max<std::size_t>(rows, 1)) {
  padded_.resize(rows_ * padded_length);
  window_samples_.resize(rows_ * windows);
  window_sums_.resize(rows_ * windows);
  raw_.resize(rows_ * windows * raw_stride);
  x1_.resize(rows_ * windows * first_channels);
  a_.resize(rows_ * windows * first_channels);
  b_.resize(rows_ * windows * 64);
  c_.resize(rows_ * windows * 64);
  encoded_.resize(rows_ * 64);
  inputs_.resize(rows_ * 128);
  gates_.resize(rows_ * 256);
  sounding_.reserve(rows_);
  copies_.reserve(rows_);
  heard_.reserve(rows_);
  layered_.resize(rows_);
  owned_.resize(rows_);
}

namespace {

const SpectrumKernel spectrum = spectrum_kernel();
const FirstChannelsKernel first_channels_of = first_channels_kernel();
#if defined(__x86_64__)
const auto encoder = has_avx2() ? encoder_avx2 : encoder_plain;
const auto recurrent = has_avx2() ? recurrent_avx2 : recurrent_plain;
#else
const auto encoder = encoder_plain;
const auto recurrent = recurrent_plain;
#endif

// The frame padded by 96 samples either side, reflected at its ends.
void pad_frame(const float* frame, float* padded) {
  constexpr std::size_t n = SileroV4::frame_length;
  for (std::size_t p = 0; p < reflect; ++p) padded[p] = frame[reflect - p];
  std::copy_n(frame, n, padded + reflect);
  for (std::size_t p = 0; p < reflect; ++p) padded[reflect + n + p] = frame[n - 2 - p];
}

// The spectrum's sums of the first `rows` padded frames of the scratch, into its raw sums.
void spectra(const SileroV4::Weights& w, std::size_t rows, SileroV4::Scratch& scratch) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t t = 0; t < windows; ++t) {
      scratch.window_samples_[r * windows + t] = scratch.padded_.data() + r * padded_length + t * hop;
      scratch.window_sums_[r * windows + t] = scratch.raw_.data() + (r * windows + t) * raw_stride;
    }
  spectrum(w.basis.data(), rows * windows, scratch.window_samples_.data(), scratch.window_sums_.data());
}

void encode_silence(SileroV4::Weights& weights) {
  SileroV4::Scratch scratch(1);
  spectra(weights, 1, scratch);
  first_channels_of(weights, 1, scratch.raw_.data(), scratch.x1_.data());
  encoder(weights, 1, scratch.x1_.data(), scratch.a_.data(), scratch.b_.data(), scratch.c_.data());
  std::copy_n(scratch.c_.begin(), 64, weights.silence.begin());
}

}  // namespace

void SileroV4::run(std::size_t rows, const float* frames, float* states, float* probabilities, Scratch& scratch,
                   const float* const* given, const float* gains) const {
  const Weights& w = *weights_;
  auto gain_of = [&](std::size_t row) { return gains ? gains[row] : 1.0f; };
  for (std::size_t done = 0; done < rows; done += scratch.rows_) {
    const std::size_t now = std::min(scratch.rows_, rows - done);
    // A frame of digital silence has a spectrum of zeros and the same encoding every time: only
    // the frames that sound go through the layers before the recurrent ones.
    // Nor does a frame another row of the batch holds to the bit (the same audio heard by two
    // listeners): it takes that row's spectrum, and its encoding when it hears it at the same gain.
    scratch.sounding_.clear();  // by spectrum: the first row that holds its frame
    scratch.heard_.clear();
    scratch.copies_.clear();
    for (std::size_t r = 0; r < now; ++r) {
      const float* frame = frames + (done + r) * frame_length;
      if (given && given[done + r]) {
        std::copy_n(given[done + r], 64, scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(r * 64));
        continue;
      }
      if (std::all_of(frame, frame + frame_length, [](float sample) { return sample == 0.0f; })) {
        std::copy(w.silence.begin(), w.silence.end(), scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(r * 64));
        continue;
      }
      const auto same = std::find_if(scratch.sounding_.begin(), scratch.sounding_.end(), [&](std::size_t other) {
        const float* heard = frames + (done + other) * frame_length;
        return std::memcmp(heard, frame, 4 * sizeof(float)) == 0 &&
               std::memcmp(heard, frame, frame_length * sizeof(float)) == 0;
      });
      const auto spectrum = static_cast<std::size_t>(same - scratch.sounding_.begin());
      if (same == scratch.sounding_.end()) {
        pad_frame(frame, scratch.padded_.data() + spectrum * padded_length);
        scratch.sounding_.push_back(r);
      } else {
        const float gain = gain_of(done + r);
        const auto twin = std::find_if(scratch.heard_.begin(), scratch.heard_.end(), [&](const auto& other) {
          return other.second == spectrum && std::bit_cast<std::uint32_t>(gain_of(done + other.first)) ==
                                                 std::bit_cast<std::uint32_t>(gain);
        });
        if (twin != scratch.heard_.end()) {
          scratch.copies_.emplace_back(r, twin->first);
          continue;
        }
      }
      scratch.heard_.emplace_back(r, spectrum);
    }
    if (!scratch.heard_.empty()) {
      const std::size_t spectra_summed = scratch.sounding_.size();
      spectra(w, spectra_summed, scratch);
      // The layers' input of each row encoded: its frame's spectrum where it hears the frame as it
      // is, otherwise the spectrum times its gain, in a row of its own after the spectra unless it
      // is the last to take a spectrum no row takes as it is (which it then scales in place).
      auto raw_row = [&](std::size_t at) { return scratch.raw_.data() + at * windows * raw_stride; };
      auto scale = [&](const float* from, float* to, float gain) {
        for (std::size_t i = 0; i < windows * raw_stride; ++i) to[i] = from[i] * gain;
      };
      std::fill_n(scratch.owned_.begin(), spectra_summed, false);
      for (const auto& [r, spectrum] : scratch.heard_)
        if (gain_of(done + r) == 1.0f) {
          scratch.owned_[spectrum] = true;
          scratch.layered_[spectrum] = r;
        }
      std::size_t layered = spectra_summed;
      for (std::size_t k = 0; k < scratch.heard_.size(); ++k) {
        const auto [r, spectrum] = scratch.heard_[k];
        const float gain = gain_of(done + r);
        if (gain == 1.0f) continue;
        const bool last = std::none_of(scratch.heard_.begin() + static_cast<std::ptrdiff_t>(k + 1), scratch.heard_.end(),
                                       [&](const auto& other) { return other.second == spectrum; });
        if (last && !scratch.owned_[spectrum]) {
          scale(raw_row(spectrum), raw_row(spectrum), gain);
          scratch.owned_[spectrum] = true;
          scratch.layered_[spectrum] = r;
        } else {
          scale(raw_row(spectrum), raw_row(layered), gain);
          scratch.layered_[layered++] = r;
        }
      }
      first_channels_of(w, layered, scratch.raw_.data(), scratch.x1_.data());
      encoder(w, layered, scratch.x1_.data(), scratch.a_.data(), scratch.b_.data(), scratch.c_.data());
      for (std::size_t i = 0; i < layered; ++i)
        std::copy_n(scratch.c_.begin() + static_cast<std::ptrdiff_t>(i * 64), 64,
                    scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(scratch.layered_[i] * 64));
      for (const auto& [row, same] : scratch.copies_)
        std::copy_n(scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(same * 64), 64,
                    scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(row * 64));
    }
    recurrent(w, now, scratch.encoded_.data(), states + done * state_length, probabilities + done,
              scratch.inputs_.data(), scratch.gates_.data());
  }
}

}  // namespace tovrinax::audio
