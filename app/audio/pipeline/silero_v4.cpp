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
// The layers themselves, built for several processors, are in silero_v4_layers.cpp.
#include "audio/pipeline/silero_v4.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "audio/pipeline/silero_v4_layers.hpp"

namespace tovrinax::audio {

using namespace silero_layers;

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

// Declared ahead because the two types hold each other: a Graph owns Nodes by value, and a Node
// owns its subgraphs through shared_ptr, which accepts an incomplete type.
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

// A forward reader over a byte view it does not own, so the bytes must outlive it and every view
// taken from bytes(). The first failure is sticky and ends the input: a reading loop needs only to
// run until done() and then ask failed() once, instead of checking each read. The position never
// passes the end, which keeps every "size minus position" below from wrapping.
class Wire {
 public:
  explicit Wire(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }
  bool failed() const { return failed_; }

  // Seven bits a byte, lowest group first, the top bit meaning that more follow. The bytes 0xAC
  // 0x02 give 0x2C | (2 << 7) = 44 + 256 = 300. A tenth byte (shift 63) that still asks for
  // another fails, as does input that ends midway.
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
    // The length is compared with what remains, not added to the position first, because a huge
    // length from the file could wrap that sum and pass the test.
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
  // Fields the readers do not know must still be stepped over by their exact size, or the next key
  // would be read from the middle of a value. An unknown wire type has no known size, so it fails
  // the whole reader.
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
  // Moving to the end makes done() true, which is what stops the callers' loops after an error.
  // The zero returned is only a filler; failed() tells it from a real zero.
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
  // Wire type 2 is a length-delimited run of varints with a reader of its own; otherwise the field
  // holds one value, and the caller's loop comes back here for each further one.
  if (wire_type == 2) {
    Wire packed(wire.bytes());
    while (!packed.done() && !packed.failed()) out.push_back(static_cast<std::int64_t>(packed.varint()));
  } else {
    out.push_back(static_cast<std::int64_t>(wire.varint()));
  }
}

// Gives the tensor with its name, or nothing when the bytes are malformed. The values may be
// stored as typed fields or as one raw block; both end up in floats or ints, so callers need not
// know which was used.
std::optional<std::pair<std::string, Tensor>> read_tensor(std::string_view bytes) {
  Wire wire(bytes);
  Tensor tensor;
  std::string name;
  std::string_view raw;
  while (!wire.done()) {
    auto key = wire.varint();
    // A key is the field number shifted left by three, with the wire type in the low bits: 0x4A
    // (74) is field 9 of wire type 2, the raw data.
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
  // The raw block is decoded only after the loop because its meaning depends on the element type,
  // and fields may come in any order. Until then it is a view into the caller's bytes. Element
  // types other than 1 and 7 keep their values unread.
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

// Reads the node's inputs in order, since load() picks weights and biases by their position. The
// depth is that of the graph holding the node, and grows by one for each subgraph found in an
// attribute.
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
      // Name and value are gathered separately and joined after the loop, as the name may follow
      // the value.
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
      // A subgraph that could not be read leaves a null pointer, so its name is filed under the
      // integers with an empty list. Looking it up among the graphs then finds nothing, and no
      // null is ever stored there.
      if (graph) node.graphs[name] = std::move(graph);
      else node.ints[name] = std::move(ints);
    } else wire.skip(type);
  }
  if (wire.failed()) return std::nullopt;
  return node;
}

std::shared_ptr<Graph> read_graph(std::string_view bytes, int depth) {
  // read_graph and read_node call each other, so nested input could otherwise drive the recursion
  // as deep as the file likes. The model's graph is depth 0, its 16 kHz branch 1 and the branch
  // with the LSTMs inside that 2.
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

// Null when the bytes are malformed, when no graph is present or when the graph itself was
// refused.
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

// The pointer is into the graph's own node list: it holds only while the graph lives and its nodes
// are not added to.
const Node* first_node(const Graph& graph, std::string_view op) {
  for (const auto& node : graph.nodes)
    if (node.op == op) return &node;
  return nullptr;
}

}  // namespace

// ---- the weights -----------------------------------------------------------------------------

namespace {
// Turns rows of one output each into rows of one input (or tap) each, so that all outputs' weights
// for it lie side by side. With 5 taps and a stride of 16, channel 3's tap 2 moves from 3 * 5 + 2
// = 17 to 2 * 16 + 3 = 35. A stride above the output count leaves zeros at the end of each row.
std::vector<float> transpose(const std::vector<float>& weights, std::size_t out, std::size_t in,
                             std::size_t out_stride) {
  std::vector<float> t(in * out_stride, 0.0f);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t c = 0; c < in; ++c) t[c * out_stride + o] = weights[o * in + c];
  return t;
}

// Groups the outputs in stripes of dense_stripe; within a stripe, the weights for one input are
// adjacent. If the stripe were 8, output 10 and input 3 of 128 would land at 1 * 128 * 8 + 3 * 8 +
// 2 = 1050. The number of outputs must be a multiple of the stripe, as a partial last stripe would
// index past out * in.
Dense dense_of(const std::vector<float>& weights, const std::vector<float>& bias, std::size_t out, std::size_t in) {
  std::vector<float> striped(out * in);
  for (std::size_t o = 0; o < out; ++o)
    for (std::size_t c = 0; c < in; ++c)
      striped[(o / dense_stripe) * in * dense_stripe + c * dense_stripe + o % dense_stripe] = weights[o * in + c];
  return Dense{std::move(striped), bias};
}

Depthwise depthwise_of(const std::vector<float>& weights, const std::vector<float>& bias, std::size_t channels,
                       std::size_t stride) {
  // The stride must be at least the number of channels. Weights and biases past the last channel
  // stay zero, so the padding lanes add nothing.
  Depthwise d{transpose(weights, channels, 5, stride), std::vector<float>(stride, 0.0f)};
  std::copy(bias.begin(), bias.end(), d.bias.begin());
  return d;
}
}  // namespace

namespace {
void encode_silence(SileroV4::Weights& weights);
}

SileroV4::SileroV4(std::unique_ptr<Weights> weights) : weights_(std::move(weights)) {}
// Defined here and not in the header, where Weights is only declared and unique_ptr could not
// delete it.
SileroV4::~SileroV4() = default;

// Parses the file, then checks every part the hand-written layers rely on (order, shapes, strides,
// biases, padding, scale) before laying the weights out for the kernels. The graph's other
// operations are not compared. Everything kept is copied, so the caller may release the bytes
// afterwards.
std::expected<std::shared_ptr<const SileroV4>, std::string> SileroV4::load(std::string_view onnx_bytes) {
  auto refuse = [](std::string why) -> std::expected<std::shared_ptr<const SileroV4>, std::string> {
    return std::unexpected("the voice activity model is not the Silero v4 model: " + why);
  };
  auto model = read_model(onnx_bytes);
  if (!model) return refuse("the file cannot be read as a model");
  const Node* branch = first_node(*model, "If");
  if (!branch || !branch->graphs.contains("then_branch")) return refuse("no 16 kHz branch");
  const Graph& graph = *branch->graphs.at("then_branch");

  // Names are looked up from the inside out: the graph given, then the 16 kHz branch, then the
  // whole model, since an inner graph may use a tensor of an outer one.
  auto tensor = [&](const Graph& local, const std::string& name) -> const Tensor* {
    if (auto found = local.initializers.find(name); found != local.initializers.end()) return &found->second;
    if (auto found = graph.initializers.find(name); found != graph.initializers.end()) return &found->second;
    if (auto found = model->initializers.find(name); found != model->initializers.end()) return &found->second;
    return nullptr;
  };
  // Succeeds only for float data of exactly these dimensions with a value for each element. The
  // copies below index by fixed sizes and depend on this check.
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
  // The position in this list is the index into convs further down: 0 is the spectrum's basis, 1
  // the smoothing, 17 the final weighted sum. Changing the order here means changing the
  // assignments there. Dimensions are outputs, inputs per group, taps.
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
    // The LSTMs sit one branch deeper, inside an If of their own. The pointer stays valid because
    // model owns the whole tree until load() returns.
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
    // The eight pads are the four dimensions' starts, then their ends, so only the last dimension,
    // the samples, grows: 96 before and 96 after.
    const Node* pad = first_node(graph, "Pad");
    const Tensor* pads = pad && pad->inputs.size() > 1 ? tensor(graph, pad->inputs[1]) : nullptr;
    if (!pads || pads->ints != std::vector<std::int64_t>{0, 0, 0, 96, 0, 0, 0, 96}) return refuse("other padding");
    const Node* mul = first_node(graph, "Mul");
    const Tensor* scale = mul && mul->inputs.size() > 1 ? tensor(graph, mul->inputs[1]) : nullptr;
    if (!scale || scale->floats != std::vector<float>{spectrum_scale}) return refuse("another spectrum scale");
  }

  auto weights = std::make_unique<Weights>();
  // Rows 129 and 257 of the file's basis are dropped below, which changes nothing only if they are
  // exactly zero; a file where they are not is refused.
  for (std::size_t n = 0; n < window_length; ++n)
    if (convs[0].weights[bins * window_length + n] != 0.0f || convs[0].weights[(basis_rows - 1) * window_length + n] != 0.0f)
      return refuse("another spectrum");
  weights->basis.assign(spectrum_rows * window_length, 0.0f);
  for (std::size_t row = 0; row < spectrum_rows; ++row) {
    // Skips the zero row after the cosines: rows 0 to 128 keep their number, row 129 takes the
    // file's row 130, and the last, 255, takes 256, which leaves out 257.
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
    // Joining both matrices lets a layer compute all four gates of its 64 cells (256 rows) as one
    // dense product over the input followed by h. Gate row 1 starts at 128, with its recurrent
    // half from 192.
    for (std::size_t g = 0; g < 256; ++g)
      for (std::size_t k = 0; k < 64; ++k) {
        joined[g * 128 + k] = (*input)[g * 64 + k];
        joined[g * 128 + 64 + k] = (*recurrence)[g * 64 + k];
      }
    std::vector<float> biases(256);
    // The file keeps one bias for the input product and one for the recurrent product. Both are
    // added to the same sum, so one added bias serves.
    for (std::size_t g = 0; g < 256; ++g) biases[g] = (*bias)[g] + (*bias)[256 + g];
    weights->lstm[layer++] = dense_of(joined, biases, 256, 128);
  }
  if (layer != 2) return refuse("other recurrent layers");
  // Needs the basis and all encoder weights in place, so it comes last, before the weights become
  // const and shared.
  encode_silence(*weights);
  return std::make_shared<const SileroV4>(std::move(weights));
}

// At least one row, because run() advances by rows_ and would loop forever on zero. The buffers
// are sized for a full turn in which every row needs its own spectrum and encoding.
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
  // These lists take at most one entry per row in a turn, so the reserved room is enough and run()
  // does not allocate for them.
  sounding_.reserve(rows_);
  copies_.reserve(rows_);
  heard_.reserve(rows_);
  layered_.resize(rows_);
  owned_.resize(rows_);
}

namespace {

// Each kernel is chosen once, when these constants are initialised, and then used by every model
// and every call.
const SpectrumKernel spectrum = spectrum_kernel();
const FirstChannelsKernel first_channels_of = first_channels_kernel();
const EncoderKernel encoder = encoder_kernel();
const RecurrentKernel recurrent = recurrent_kernel();

// The frame padded by 96 samples either side, reflected at its ends.
void pad_frame(const float* frame, float* padded) {
  constexpr std::size_t n = SileroV4::frame_length;
  // The edge sample itself is not repeated: the left side runs frame[96] down to frame[1], the
  // right side frame[478] down to frame[383].
  for (std::size_t p = 0; p < reflect; ++p) padded[p] = frame[reflect - p];
  std::copy_n(frame, n, padded + reflect);
  for (std::size_t p = 0; p < reflect; ++p) padded[reflect + n + p] = frame[n - 2 - p];
}

// The spectrum's sums of the first `rows` padded frames of the scratch, into its raw sums.
void spectra(const SileroV4::Weights& w, std::size_t rows, SileroV4::Scratch& scratch) {
  // The kernel takes flat lists of pointers, one pair per window. The windows overlap within the
  // padded frame and are read in place, not copied; each has its own stretch of raw_stride sums.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t t = 0; t < windows; ++t) {
      scratch.window_samples_[r * windows + t] = scratch.padded_.data() + r * padded_length + t * hop;
      scratch.window_sums_[r * windows + t] = scratch.raw_.data() + (r * windows + t) * raw_stride;
    }
  spectrum(w.basis.data(), rows * windows, scratch.window_samples_.data(), scratch.window_sums_.data());
}

// A new Scratch is filled with zeros, so its padded frame already is silence. It goes through the
// same kernels as any other frame, so that the stored encoding equals what run() would have
// computed.
void encode_silence(SileroV4::Weights& weights) {
  SileroV4::Scratch scratch(1);
  spectra(weights, 1, scratch);
  first_channels_of(weights, 1, scratch.raw_.data(), scratch.x1_.data());
  encoder(weights, 1, scratch.x1_.data(), scratch.a_.data(), scratch.b_.data(), scratch.c_.data());
  std::copy_n(scratch.c_.begin(), 64, weights.silence.begin());
}

}  // namespace

// Works in turns of at most rows_ rows. Each turn first sorts its rows (given, silent, repeated or
// to be encoded), then encodes the distinct ones, and last runs the LSTMs over all of them. Row
// numbers in the scratch's lists count within the turn, while frames, given and gains are indexed
// from the start of the call, hence done + r.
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
      // A given encoding is taken as it stands: neither the frame nor the row's gain is looked at,
      // and the row is not offered to others as a match.
      if (given && given[done + r]) {
        std::copy_n(given[done + r], 64, scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(r * 64));
        continue;
      }
      // The gain plays no part here, as zero times any finite gain is still zero.
      if (std::all_of(frame, frame + frame_length, [](float sample) { return sample == 0.0f; })) {
        std::copy(w.silence.begin(), w.silence.end(), scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(r * 64));
        continue;
      }
      const auto same = std::find_if(scratch.sounding_.begin(), scratch.sounding_.end(), [&](std::size_t other) {
        const float* heard = frames + (done + other) * frame_length;
        // Comparing four samples first rejects most differing frames cheaply before the whole
        // frame is compared.
        return std::memcmp(heard, frame, 4 * sizeof(float)) == 0 &&
               std::memcmp(heard, frame, frame_length * sizeof(float)) == 0;
      });
      // For a new frame this is the list's size, which is the slot the push below gives it, so a
      // spectrum's number, its padded frame and its raw sums share one index.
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
          // Same frame and same gain. With gains 1, 0.5 and 0.5 on one frame, rows 0 and 1 are
          // encoded from one spectrum and row 2 copies row 1. The twin is a row in heard_, not
          // itself a copy, so one pass of copying is enough.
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
      // Rows at gain 1 claim their spectrum before any scaling, wherever they stand in the list,
      // so that no other row overwrites it.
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
        // Scaling in place destroys the spectrum, so it must wait for the last row that reads it.
        // With gains 0.25 and 0.5 on one frame, the first is scaled into a new raw row 1 and the
        // second then overwrites raw row 0. Each encoded row thus uses exactly one raw row, and
        // they cannot outnumber the scratch's rows.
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
      // The encoder's output is in layer order; layered_ leads each result back to its row. The
      // copies follow, since they read the encodings written here.
      for (std::size_t i = 0; i < layered; ++i)
        std::copy_n(scratch.c_.begin() + static_cast<std::ptrdiff_t>(i * 64), 64,
                    scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(scratch.layered_[i] * 64));
      for (const auto& [row, same] : scratch.copies_)
        std::copy_n(scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(same * 64), 64,
                    scratch.encoded_.begin() + static_cast<std::ptrdiff_t>(row * 64));
    }
    // Every row goes through, silent and given ones too, because its state has to advance by one
    // frame whichever way its encoding was found.
    recurrent(w, now, scratch.encoded_.data(), states + done * state_length, probabilities + done,
              scratch.inputs_.data(), scratch.gates_.data());
  }
}

}  // namespace tovrinax::audio
