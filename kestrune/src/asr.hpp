// Speech recognition jobs: "asr.load" creates an offline recognizer from a model folder and
// registers it under a handle, "asr.transcribe" recognises one 16 kHz buffer with it, "unload"
// forgets the handle.
#pragma once

#include "postprocess.hpp"
#include "protocol.hpp"
#include "server.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrune {

std::optional<EngineKind> engine_kind_from_name(std::string_view name);

// `folder/name.int8.onnx` when that is a file, else `folder/name.onnx` when that is a file.
std::optional<std::filesystem::path> resolve_model_file(const std::filesystem::path& folder, std::string_view name);

// Standard base64 with canonical padding and nothing else inside; the fault's description otherwise.
std::variant<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

// A WAV file at 16 kHz as float samples, through the library's reader. A header that declares
// more than the file holds, and samples that are not finite numbers, are refused.
std::variant<std::vector<float>, HelperError> load_audio_16k(const std::string& path);

JobOutcome asr_load(const Json& params, const JobContext& context);
JobOutcome asr_transcribe(const Json& params, const JobContext& context);
JobOutcome asr_unload(const Json& params);

// A text handed to the library must not hold a NUL byte; throws ParamsFault (the job then answers
// "bad_params").
const char* c_text(const std::string& text);

// Whole milliseconds from `since` until now: the time of a job's stage, as its answer reports it.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since);

}  // namespace kestrune
