#include "whisper_engine/model_header.hpp"

#include "models/ggml_types.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace tovrinax::whisper {
namespace {

constexpr std::uint32_t legacy_magic = 0x67676d6c;
constexpr std::string_view prefix = "Failed to read model file header: ";
// A tensor's dimensions, name length and type.
constexpr std::uint64_t tensor_header_bytes = 12;

using models::ModelFileDamage;
using models::ModelFileProblem;

std::optional<ModelFileDamage> refuse(std::string_view reason, ModelFileProblem problem = ModelFileProblem::bad_header) {
  return ModelFileDamage{problem, 0, std::string(prefix) + std::string(reason)};
}

// The weight types of the "ftype" field (its value modulo 1000) that whisper.cpp maps to a ggml
// type and can run, with the block size every row of a weight must be a multiple of. Any other
// value makes the library's type lookup assert; 0 (f32) is handled apart.
int weight_block_size(std::int32_t type) {
  switch (type) {
    case 1:   // f16
    case 24:  // bf16
      return 1;
    case 2: case 3: case 8: case 9: case 7:  // q4_0, q4_1, q5_0, q5_1, q8_0
    case 19:                                  // iq4_nl
    case 25:                                  // mxfp4
      return 32;
    case 26:  // nvfp4
      return 64;
    case 27:  // q1_0
      return 128;
    case 10: case 11: case 12: case 13: case 14:                      // k-quants
    case 15: case 16: case 17: case 18: case 20: case 21: case 22: case 23:  // i-quants on 256-value blocks
      return 256;
    default:
      return 0;
  }
}

}  // namespace

std::optional<ModelFileDamage> inspect_whisper_model(std::istream& in, std::uint64_t size, std::uint64_t* tensors_end) {
  auto cut = [] { return refuse("the file ends inside its header", ModelFileProblem::cut); };
  auto read_i32 = [&](std::int32_t& value) { return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), 4)); };
  std::uint32_t magic = 0;
  if (!in.read(reinterpret_cast<char*>(&magic), 4)) return cut();
  if (magic != legacy_magic) return std::nullopt;
  std::array<std::int32_t, 11> h{};
  for (std::int32_t& value : h)
    if (!read_i32(value)) return cut();
  const auto [n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
              n_text_layer, n_mels, ftype] = h;
  // 51864 entries hold every special token of an English-only model, 51866 the 100 languages of
  // the largest multilingual one; the library indexes its logits with those ids unchecked.
  bool sane = n_vocab >= 51864 && n_vocab <= 51866 && n_audio_ctx > 0 && n_audio_ctx <= 100'000 && n_audio_state > 0 &&
              n_audio_state <= 100'000 && n_audio_head > 0 && n_audio_layer > 0 && n_audio_layer <= 1000 &&
              n_text_ctx > 0 && n_text_ctx <= 100'000 && n_text_state == n_audio_state && n_text_head > 0 &&
              n_text_layer > 0 && n_text_layer <= 1000 && n_mels > 0 && n_mels <= 1000;
  if (!sane) return refuse("hyper-parameters out of range");
  // With f32 weights the library keeps its first layers' convolution kernels in f32 too, and its
  // processor back end asserts on those at the first transcription (it takes f16 kernels only).
  if (ftype >= 0 && ftype % 1000 == 0) return refuse("all-f32 weights, which the library cannot run");
  int block = ftype < 0 ? 0 : weight_block_size(ftype % 1000);
  if (block == 0) return refuse("unknown weight type " + std::to_string(ftype));
  if (n_audio_state % n_audio_head != 0 || n_text_state % n_text_head != 0)
    return refuse("the attention heads do not divide the state size");
  if (n_audio_state % block != 0) return refuse("the state size does not fit the weight type's blocks");

  std::int32_t filter_mels = 0, filter_fft = 0;
  if (!read_i32(filter_mels) || !read_i32(filter_fft)) return cut();
  // The library's spectrogram uses 400-sample frames (201 frequency bins) and feeds its rows to a
  // first layer that expects n_mels of them.
  if (filter_mels != n_mels || filter_fft != 201) return refuse("mel filters out of range");
  std::uint64_t offset = 4 + 44 + 8 + std::uint64_t(filter_mels) * std::uint64_t(filter_fft) * 4;
  if (offset + 4 > size) return cut();
  in.seekg(static_cast<std::streamoff>(offset));
  std::int32_t vocabulary = 0;
  if (!read_i32(vocabulary)) return cut();
  if (vocabulary < 0 || vocabulary > n_vocab) return refuse("vocabulary out of range");
  offset += 4;
  // Suppressing blanks looks the single-space token up by its text; without it the library throws.
  bool has_space = false;
  for (std::int32_t i = 0; i < vocabulary; ++i) {
    std::uint32_t length = 0;
    if (!in.read(reinterpret_cast<char*>(&length), 4)) return cut();
    offset += 4 + std::uint64_t(length);
    if (length > 65536 || offset > size) return cut();
    if (length == 1 && !has_space) {
      char byte = 0;
      if (!in.read(&byte, 1)) return cut();
      has_space = byte == ' ';
    }
    in.seekg(static_cast<std::streamoff>(offset));
  }
  if (!has_space) return refuse("the vocabulary has no single-space token");

  // The encoder's convolutions, positions and final norm and 15 tensors a layer; the decoder's
  // positions, token embedding and final norm and 24 tensors a layer (its cross-attention too).
  const int tensors = 7 + 15 * n_audio_layer + 4 + 24 * n_text_layer;
  for (int i = 0; i < tensors; ++i) {
    auto cut_at = [&] {
      return refuse("the file ends inside tensor " + std::to_string(i + 1) + " of " + std::to_string(tensors),
                    ModelFileProblem::cut);
    };
    std::int32_t dims = 0, name_length = 0, type = 0;
    if (offset + tensor_header_bytes > size || !read_i32(dims) || !read_i32(name_length) || !read_i32(type)) return cut_at();
    if (dims < 1 || dims > 4 || name_length < 1 || name_length > 256)
      return refuse("tensor " + std::to_string(i + 1) + " has an impossible header");
    auto tensor_type = models::ggml_type(type < 0 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(type));
    if (tensor_type.block == 0) return refuse("tensor " + std::to_string(i + 1) + " has an unknown type");
    offset += 12 + 4 * std::uint64_t(dims) + std::uint64_t(name_length);
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < dims; ++d) {
      std::int32_t extent = 0;
      if (!read_i32(extent)) return cut_at();
      if (extent < 1 || (d == 0 && std::uint64_t(extent) % tensor_type.block != 0))
        return refuse("tensor " + std::to_string(i + 1) + " has an impossible shape");
      elements *= std::uint64_t(extent);
      if (elements > (std::uint64_t(1) << 48)) return refuse("tensor " + std::to_string(i + 1) + " is larger than any model");
    }
    offset += elements / tensor_type.block * tensor_type.bytes;
    if (offset > size) return cut_at();
    in.seekg(static_cast<std::streamoff>(offset));
  }
  // The library reads on after the last tensor until a tensor header no longer fits, and refuses
  // whatever it then reads there as an unknown tensor.
  if (size - offset >= tensor_header_bytes)
    return refuse("the file goes on for " + std::to_string(size - offset) +
                  " bytes after its last tensor, which the library reads as one more tensor");
  if (tensors_end) *tensors_end = offset;
  return std::nullopt;
}

std::optional<std::string> check_whisper_model_header(std::istream& in, std::uint64_t size) {
  auto damage = inspect_whisper_model(in, size);
  if (!damage) return std::nullopt;
  return std::move(damage->detail);
}

}  // namespace tovrinax::whisper
