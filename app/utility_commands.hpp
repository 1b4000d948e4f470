// The small commands the core answers itself: the two documents, the list of meeting
// applications, facts about the computer (its cores, the operating system's name), status
// read-outs, the next recording's meeting mode, the speech-model test switch, confirmation
// answers, reading an audio file and the console.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {

class CommandTable;

void register_utility_commands(CommandTable& table);

// Files above this size are refused: the answer holds one JSON number per byte.
inline constexpr std::uintmax_t max_audio_file_bytes = 64ull * 1024 * 1024;

// The bytes of a regular audio file (known by its first bytes) as a JSON list of numbers; throws
// CommandError with the page's text.
Json read_audio_file_bytes(const std::filesystem::path& path);

// Cores counted from the kernel's CPU topology under `cpu_root` (normally /sys/devices/system/cpu);
// nothing when the topology cannot be read.
std::optional<unsigned> count_physical_cores(const std::filesystem::path& cpu_root);

// The physical-core answer from what could be learnt: the topology count, else half the logical
// processors (at least one), else 1.
unsigned physical_cores_from(std::optional<unsigned> topology, std::optional<unsigned> logical);

// The speech engine ("localWhisper" or "sherpa") and model a test run asks for.
struct SpeechPick {
  std::string provider;
  std::string model;
};
constexpr auto record_layout(std::type_identity<SpeechPick>) {
  return record<SpeechPick>("SpeechPick", field<&SpeechPick::provider>("provider"),
                            field<&SpeechPick::model>("model"));
}

// The pick of a TOVRINAX_ASR_MODEL value ("sherpa/NAME"), only in release candidates.
std::optional<SpeechPick> read_test_speech_model_override(const char* value, bool release_candidate);

}  // namespace tovrinax
