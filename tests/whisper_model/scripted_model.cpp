/*
 * Turns a script into token ids, the ids into transition rules, and the rules into the weights of
 * a lookup in the first decoder layer, then writes the model front to back. The public function
 * runs write_model once to learn the natural size and again with padding if the shape asks for
 * more bytes. The script is checked before the path is opened. From there on the order of writes
 * is the format, since a reader finds each part only by having read the one before it. One map of
 * embeddings serves as token inputs, match patterns and outputs.
 */
#include "scripted_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <vector>

namespace tovrinax::testing {
namespace {

// The language codes in the order of their ids.
constexpr const char* languages[] = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id", "hi", "fi", "vi",
    "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk",
    "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo",
    "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// After `from` the decoder scores `to` highest and `fallback` about half as high, so `fallback`
// wins once `to` is masked out. Where both are the same token, their weights add up.
struct Rule {
  int from, to, fallback;
};

// IEEE half precision, round to nearest; the values written here are small or zero.
std::uint16_t to_half(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  // Moves the exponent from bias 127 to bias 15: 1.0f gives 15 and ends as 0x3c00. Magnitudes
  // below 2^-14 would need a subnormal half and become a signed zero instead.
  int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7fffff;
  if (exponent <= 0) return sign;  // too small: zero
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
  std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  // 0x1000 is the highest of the 13 dropped bits, so a remainder of exactly one half rounds away
  // from zero.
  if (mantissa & 0x1000) ++half;  // carries into the exponent correctly
  return static_cast<std::uint16_t>(sign | half);
}

// Appends raw values in the machine's own byte order. A failed write leaves the stream failed and
// later writes do nothing, so a caller can write everything and check ok() once at the end.
class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  bool ok() const { return static_cast<bool>(out_); }
  void i32(std::int32_t value) { out_.write(reinterpret_cast<const char*>(&value), 4); }
  void floats(const std::vector<float>& values) {
    out_.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
  }
  void halves(const std::vector<float>& values) {
    std::vector<std::uint16_t> half(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) half[i] = to_half(values[i]);
    out_.write(reinterpret_cast<const char*>(half.data()), static_cast<std::streamsize>(half.size() * 2));
  }
  // Data in the tensor's own type.
  void data(const std::vector<float>& values, bool half) { half ? halves(values) : floats(values); }
  void bytes(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  // A tensor's header (f32, or f16 with `half`); its data follows through `data`.
  void tensor(const std::string& name, std::initializer_list<int> extents, bool half = false) {
    i32(static_cast<std::int32_t>(extents.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(half ? 1 : 0);
    for (int extent : extents) i32(extent);
    bytes(name);
  }
  void filled(const std::string& name, std::initializer_list<int> extents, float value, bool half = false) {
    tensor(name, extents, half);
    std::size_t count = 1;
    for (int extent : extents) count *= static_cast<std::size_t>(extent);
    // Holds at most 2^20 values at a time. The buffer only ever shrinks, for the last chunk, so
    // its elements keep `value`.
    std::vector<float> row(std::min<std::size_t>(count, 1 << 20), value);
    for (std::size_t left = count; left > 0;) {
      std::size_t n = std::min(left, row.size());
      row.resize(n);
      data(row, half);
      left -= n;
    }
  }
  void close() { out_.close(); }

 private:
  std::ofstream out_;
};

}  // namespace

namespace {

// `padding` is the number of bytes to add as vocabulary entries; zero adds none. An unknown
// language or unsuitable script is reported before an existing file at `path` is truncated.
std::expected<void, std::string> write_model(const std::filesystem::path& path, const std::string& script,
                                             const std::string& language, const ScriptedModelShape& shape,
                                             std::uint64_t padding) {
  const int s = shape.state;
  const bool half = !shape.all_f32;  // the weights' type; biases and embeddings of positions are f32 anyway
  const int n_vocab = shape.vocabulary;
  const bool multilingual = n_vocab >= 51865;
  // The special ids move with the number of languages. 51865 entries give 99 languages, shift 1,
  // eot 50257, translate 50358 and first_timestamp 50364; 51864 entries give eot 50256, translate
  // 50357 and first_timestamp 50363.
  const int n_languages = multilingual ? n_vocab - 51765 - 1 : 0;
  const int shift = multilingual ? n_languages - 98 : 0;
  const int eot = 50256 + (multilingual ? 1 : 0);
  const int sot = eot + 1;
  const int translate = 50357 + shift;
  const int transcribe = translate + 1;
  const int no_timestamps = translate + 5;
  const int first_timestamp = translate + 6;

  int language_id = -1;
  for (int i = 0; i < static_cast<int>(std::size(languages)); ++i)
    if (language == languages[i]) language_id = i;
  // The table has 100 codes, so with 99 languages the last one, "yue", is refused. A model that is
  // not multilingual has no language tokens and accepts any string here.
  if (multilingual && (language_id < 0 || language_id >= n_languages)) return std::unexpected("unknown language: " + language);

  // The script as token ids: words get ids 0, 1, ... in the file's vocabulary; one more id is the
  // single space, which the library looks up by name.
  std::vector<std::string> words;
  std::vector<int> tokens;
  std::istringstream items(script);
  for (std::string item; items >> item;) {
    if (item.size() > 2 && item.front() == '[' && item.back() == ']') {
      double seconds = std::strtod(item.substr(1, item.size() - 2).c_str(), nullptr);
      // Timestamps count in steps of 0.02 s: [1.20] is first_timestamp + 60. Equal times share one
      // id.
      tokens.push_back(first_timestamp + static_cast<int>(std::lround(seconds * 50.0)));
    } else {
      // Each occurrence of a word gets its own id, even a repeated one, so a word's id alone tells
      // the decoder its place in the script.
      tokens.push_back(static_cast<int>(words.size()));
      words.push_back(" " + item);
    }
  }
  // Also guarantees that tokens[0] exists for the rules below.
  if (words.empty()) return std::unexpected(std::string("the script has no words"));
  auto is_timestamp = [&](int token) { return token >= first_timestamp; };
  auto next_word = [&](std::size_t from) {
    for (std::size_t i = from; i < tokens.size(); ++i)
      if (!is_timestamp(tokens[i])) return tokens[i];
    return eot;
  };

  std::vector<Rule> rules;
  const int no_speech = translate + 4;
  if (shape.hears_no_speech)
    rules.push_back({sot, no_speech, no_speech});
  else if (multilingual)
    rules.push_back({sot, sot + 1 + language_id, sot + 1 + language_id});
  // The prompt ends with a task token, or with sot itself when the model is not multilingual; -1
  // marks the case to skip.
  for (int prompt_end : {transcribe, translate, multilingual ? -1 : sot})
    if (prompt_end >= 0) rules.push_back({prompt_end, tokens[0], next_word(0)});
  rules.push_back({no_timestamps, next_word(0), next_word(0)});
  // For "[0.00] one [1.00]" the chain is 50364 to 0, 0 to 50414 and 50414 to eot. The fallback of
  // word 0 is eot, because no word follows it.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    int to = i + 1 < tokens.size() ? tokens[i + 1] : eot;
    rules.push_back({tokens[i], to, next_word(i + 1)});
  }
  // The first layer's MLP has 4 * s units and each rule takes one, so a state of 64 holds 256
  // rules.
  if (static_cast<int>(rules.size()) > 4 * s) return std::unexpected(std::string("the script is too long for this shape"));

  // Orthonormal, zero-mean directions (the cosine basis without its constant vector), one per token
  // the rules name, scaled to norm 10.
  std::map<int, std::vector<float>> embedding;
  auto direction = [&](int token) -> const std::vector<float>& {
    auto found = embedding.find(token);
    if (found != embedding.end()) return found->second;
    // k starts at 1 because k = 0 is the constant vector, which layer norm would erase. Only s - 1
    // directions remain; beyond them the vector stays zero and the check below rejects the script.
    int k = static_cast<int>(embedding.size()) + 1;
    std::vector<float> v(s);
    if (k < s)
      for (int n = 0; n < s; ++n)
        v[n] = static_cast<float>(10.0 * std::sqrt(2.0 / s) * std::cos(std::numbers::pi * (n + 0.5) * k / s));
    return embedding.emplace(token, std::move(v)).first->second;
  };
  for (const Rule& rule : rules) {
    direction(rule.from);
    direction(rule.to);
    direction(rule.fallback);
  }
  if (static_cast<int>(embedding.size()) >= s) return std::unexpected(std::string("the script is too long for this shape"));

  std::error_code ec;
  // The error code is not examined, as a missing folder makes the open below fail.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  Writer out(path);
  if (!out.ok()) return std::unexpected("cannot write " + path.string());

  out.i32(0x67676d6c);
  // The order is fixed: vocabulary, then context, state, heads and layers for audio and the same
  // for text, then mels and weight type.
  for (int value : {n_vocab, 1500, s, shape.heads, shape.audio_layers, 448, s, shape.heads, shape.text_layers, shape.mels, half ? 1 : 0})
    out.i32(value);
  out.i32(shape.mels);
  out.i32(201);
  out.floats(std::vector<float>(static_cast<std::size_t>(shape.mels) * 201, 0.0f));
  // Padding goes into never used vocabulary entries of at most 16 KiB each.
  constexpr std::uint64_t piece = 16384;
  // Rounds up, counting a 4-byte length per entry. Padding of 20000 gives two entries of 16384 and
  // 3608 bytes, exactly 20000 with their lengths. A rest under 4 bytes still costs a whole length,
  // so the file may end up to 3 bytes over.
  const std::uint64_t pieces = (padding + piece + 3) / (piece + 4);
  out.i32(static_cast<std::int32_t>(words.size() + 1 + pieces));
  for (const std::string& word : words) {
    out.i32(static_cast<std::int32_t>(word.size()));
    out.bytes(word);
  }
  // Comes after the words, so that their positions in the list still match the ids given above.
  out.i32(1);
  out.bytes(" ");
  for (std::uint64_t i = 0, left = padding; i < pieces; ++i) {
    std::uint64_t length = std::min<std::uint64_t>(piece, left >= 4 ? left - 4 : 0);
    out.i32(static_cast<std::int32_t>(length));
    out.bytes(std::string(length, '~'));
    left -= std::min(left, length + 4);
  }

  // The encoder: zeros (its output never reaches the decoder).
  out.filled("encoder.positional_embedding", {s, 1500}, 0.0f);
  out.filled("encoder.conv1.weight", {3, shape.mels, s}, 0.0f, half);
  out.filled("encoder.conv1.bias", {1, s}, 0.0f);
  out.filled("encoder.conv2.weight", {3, s, s}, 0.0f, half);
  out.filled("encoder.conv2.bias", {1, s}, 0.0f);
  out.filled("encoder.ln_post.weight", {s}, 1.0f);
  out.filled("encoder.ln_post.bias", {s}, 0.0f);
  // Zero output weights and biases make the block add nothing to the residual stream, which is why
  // neither earlier tokens nor the encoder influence a step.
  auto attention = [&](const std::string& prefix) {
    out.filled(prefix + "_ln.weight", {s}, 1.0f);
    out.filled(prefix + "_ln.bias", {s}, 0.0f);
    out.filled(prefix + ".query.weight", {s, s}, 0.0f, half);
    out.filled(prefix + ".query.bias", {s}, 0.0f);
    out.filled(prefix + ".key.weight", {s, s}, 0.0f, half);
    out.filled(prefix + ".value.weight", {s, s}, 0.0f, half);
    out.filled(prefix + ".value.bias", {s}, 0.0f);
    out.filled(prefix + ".out.weight", {s, s}, 0.0f, half);
    out.filled(prefix + ".out.bias", {s}, 0.0f);
  };
  auto zero_mlp = [&](const std::string& prefix) {
    out.filled(prefix + "mlp_ln.weight", {s}, 1.0f);
    out.filled(prefix + "mlp_ln.bias", {s}, 0.0f);
    out.filled(prefix + "mlp.0.weight", {s, 4 * s}, 0.0f, half);
    out.filled(prefix + "mlp.0.bias", {4 * s}, 0.0f);
    out.filled(prefix + "mlp.2.weight", {4 * s, s}, 0.0f, half);
    out.filled(prefix + "mlp.2.bias", {s}, 0.0f);
  };
  for (int layer = 0; layer < shape.audio_layers; ++layer) {
    std::string prefix = "encoder.blocks." + std::to_string(layer) + ".";
    attention(prefix + "attn");
    zero_mlp(prefix);
  }

  out.filled("decoder.positional_embedding", {s, 448}, 0.0f);
  out.tensor("decoder.token_embedding.weight", {s, n_vocab}, half);
  const std::vector<float> none(s, 0.0f);
  // The first extent varies fastest, so the data is one row of s values per token. The decoder
  // also scores its output against this matrix, so tokens without an embedding score zero.
  for (int token = 0; token < n_vocab; ++token) {
    auto found = embedding.find(token);
    out.data(found != embedding.end() ? found->second : none, half);
  }
  out.filled("decoder.ln.weight", {s}, 1.0f);
  out.filled("decoder.ln.bias", {s}, 0.0f);
  // Layer norm turns a script token's embedding into sqrt(s) times its unit direction: a unit whose
  // input weights are that direction and whose bias is -sqrt(s)/2 fires for that token only.
  const double fire = std::sqrt(static_cast<double>(s)) / 2.0;
  // With s = 64 the matching unit gets 8 - 4 = 4 and the others about -4, where GELU is nearly
  // zero. Dividing by this value below cancels the activation.
  const double fired = fire * 0.5 * (1.0 + std::erf(fire / std::numbers::sqrt2));  // GELU
  for (int layer = 0; layer < shape.text_layers; ++layer) {
    std::string prefix = "decoder.blocks." + std::to_string(layer) + ".";
    attention(prefix + "attn");
    attention(prefix + "cross_attn");
    // Later layers pass the first layer's result on unchanged through the residual path.
    if (layer > 0) {
      zero_mlp(prefix);
      continue;
    }
    out.filled(prefix + "mlp_ln.weight", {s}, 1.0f);
    out.filled(prefix + "mlp_ln.bias", {s}, 0.0f);
    out.tensor(prefix + "mlp.0.weight", {s, 4 * s}, half);
    for (int unit = 0; unit < 4 * s; ++unit) {
      std::vector<float> row(s, 0.0f);
      // Embeddings have norm 10, so dividing by 10 gives the unit direction. Units beyond the
      // rules stay zero here and in the output matrix, so they contribute nothing.
      if (unit < static_cast<int>(rules.size()))
        for (int d = 0; d < s; ++d) row[d] = embedding[rules[unit].from][d] / 10.0f;
      out.data(row, half);
    }
    out.tensor(prefix + "mlp.0.bias", {4 * s});
    std::vector<float> bias(4 * s, static_cast<float>(-fire));
    out.floats(bias);
    out.tensor(prefix + "mlp.2.weight", {4 * s, s}, half);
    for (int d = 0; d < s; ++d) {
      std::vector<float> row(4 * s, 0.0f);
      // The result is 300 along `to` and 150 along `fallback`, against 10 left from the input
      // token. After the final layer norm, with s = 64, they score about 71.5, 35.8 and 2.4.
      for (std::size_t unit = 0; unit < rules.size(); ++unit)
        row[unit] = static_cast<float>((30.0 * embedding[rules[unit].to][d] + 15.0 * embedding[rules[unit].fallback][d]) / fired);
      out.data(row, half);
    }
    out.filled(prefix + "mlp.2.bias", {s}, 0.0f);
  }
  // Closing flushes the buffer, so the check after it also catches a write that fails only at the
  // end, such as on a full disk.
  out.close();
  if (!out.ok()) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace

// The natural size depends on script and shape, so it is measured from a finished file. The second
// pass rewrites that file from the start with the same weights.
std::expected<void, std::string> write_scripted_whisper_model(const std::filesystem::path& path, const std::string& script,
                                                              const std::string& language, const ScriptedModelShape& shape) {
  auto written = write_model(path, script, language, shape, 0);
  if (!written) return written;
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec || size >= shape.at_least_bytes) return written;
  // Again with padding entries: their 4-byte lengths and their bytes fill the rest.
  return write_model(path, script, language, shape, shape.at_least_bytes - size);
}

}  // namespace tovrinax::testing
