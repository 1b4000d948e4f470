// Speaker embeddings as the speakers feature keeps them: 32-bit little-endian floats one after
// another in a BLOB, compared by cosine, and a person's centroid formed from unit-length samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovrinax::speakers {

using Embedding = std::vector<float>;

// The id every stored vector of this version carries.
inline constexpr std::string_view EMBEDDING_MODEL_ID = "campplus_zh_en_16k_advanced@1";
inline constexpr float NORM_EPSILON = 1e-12f;

// Nothing when the length is not a multiple of 4; an empty blob is an empty vector.
std::optional<Embedding> decode_embedding(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_embedding(std::span<const float> values);

// Cosine over the common prefix, accumulated in single precision; 0 for an empty prefix or a
// prefix without energy.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// The unit-length mean of the unit-length samples; none without samples or when their lengths differ.
std::optional<Embedding> voiceprint_centroid(const std::vector<Embedding>& samples);

}  // namespace tovrinax::speakers
