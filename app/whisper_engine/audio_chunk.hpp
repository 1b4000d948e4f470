// A piece of audio that the parallel transcription commands take in their JSON arguments: an
// object with the keys "id", "data", "sample_rate", "start_time_ms", "duration_ms", or an array of
// those five values in that order.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <vector>

namespace tovrinax::audio {

struct AudioChunk {
  std::uint32_t id = 0;
  std::vector<float> data;
  std::uint32_t sample_rate = 0;
  double start_time_ms = 0;
  double duration_ms = 0;
};

constexpr auto record_layout(std::type_identity<AudioChunk>) {
  using C = AudioChunk;
  return record<C>("AudioChunk", field<&C::id>("id"), field<&C::data>("data"), field<&C::sample_rate>("sample_rate"),
                   field<&C::start_time_ms>("start_time_ms"), field<&C::duration_ms>("duration_ms"));
}

// Reads one element of a list of chunks; throws RecordError with the reader's text (a value of
// the wrong kind is "invalid type: …, expected struct AudioChunk").
AudioChunk deserialize_audio_chunk(const Json& element);

// Reads a whole list; the first element that is not a chunk rejects the list.
std::vector<AudioChunk> read_audio_chunks(const Json& list);

}  // namespace tovrinax::audio
