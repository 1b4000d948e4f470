/*
 * Both functions leave the reading to the record reader, which follows AudioChunk's record_layout.
 */
#include "whisper_engine/audio_chunk.hpp"

namespace tovrinax::audio {

AudioChunk deserialize_audio_chunk(const Json& element) { return read_value<AudioChunk>(element); }

std::vector<AudioChunk> read_audio_chunks(const Json& list) { return read_value<std::vector<AudioChunk>>(list); }

}  // namespace tovrinax::audio
