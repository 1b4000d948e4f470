// The commands that drive the parallel chunk processor (create, start, pause, resume, stop, read
// its progress), cut a block of samples into chunks for it, read and judge the machine's
// resources, and test whether parallel transcription can be set up here. Every command but the
// chunk cutter works on the managed `ParallelProcessorState`.
#pragma once

#include "whisper_engine/audio_chunk.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax {
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::whisper {

class SystemMonitor;

void register_parallel_processing_commands(CommandTable& table);

// Consecutive pieces of `duration_ms` (30 s when not given) from the first sample on; the last
// may be shorter. Refuses a piece length of 0 samples with "chunk size must be non-zero".
std::expected<std::vector<audio::AudioChunk>, std::string> prepare_audio_chunks(std::span<const float> samples,
                                                                                std::uint32_t sample_rate,
                                                                                std::optional<double> duration_ms);

// The four lines of the self-test: resources, constraints, safe worker count, a trial processor.
std::string test_parallel_processing_setup(const std::shared_ptr<SystemMonitor>& system_monitor);

}  // namespace tovrinax::whisper
