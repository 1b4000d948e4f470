#include "speakers/vectors.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovrinax::speakers {

std::optional<Embedding> decode_embedding(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  Embedding values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                         static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                         static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    std::memcpy(&values[i], &word, 4);
  }
  return values;
}

std::vector<std::uint8_t> encode_embedding(std::span<const float> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    std::uint32_t word;
    std::memcpy(&word, &value, 4);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0f;
  float dot = 0.0f, sa = 0.0f, sb = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  if (!(sa > 0.0f) || !(sb > 0.0f)) return 0.0f;
  return dot / (std::sqrt(sa) * std::sqrt(sb));
}

namespace {

void normalise(Embedding& values) {
  float sum = 0.0f;
  for (float value : values) sum += value * value;
  float norm = std::sqrt(sum);
  if (norm > NORM_EPSILON)
    for (float& value : values) value /= norm;
}

}  // namespace

std::optional<Embedding> voiceprint_centroid(const std::vector<Embedding>& samples) {
  if (samples.empty()) return std::nullopt;
  std::size_t dim = samples.front().size();
  for (const auto& sample : samples)
    if (sample.size() != dim) return std::nullopt;
  Embedding sum(dim, 0.0f);
  for (auto sample : samples) {
    normalise(sample);
    for (std::size_t i = 0; i < dim; ++i) sum[i] += sample[i];
  }
  normalise(sum);
  return sum;
}

}  // namespace tovrinax::speakers
