// The client of the GPU transcription helper `ossory-cuda`: an outside program that loads one
// whisper model on one GPU and answers transcription requests, one JSON object a line on its
// standard input and output ("load" → "loaded" with "protocol" 1, "transcribe" → "result").
// Dropping the last handle kills the helper; there is no goodbye request.
#pragma once

#include "records/json.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax::platform {
class ChildProcess;
}

namespace tovrinax::whisper {

inline constexpr std::chrono::seconds gpu_helper_load_limit{180};
inline constexpr std::chrono::seconds gpu_helper_transcribe_limit{300};
inline constexpr int gpu_helper_protocol = 1;

class GpuHelper {
 public:
  ~GpuHelper();
  std::filesystem::path program_path;
  std::filesystem::path model_path;
  std::uint32_t gpu_index = 0;
  bool flash_attn = false;
  // In which its failures are worded.
  std::shared_ptr<const InterfaceLanguageSetting> language;

  // The reply lines the reader thread hands over, and whether the helper's output ended.
  struct Lines {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
  };
  std::shared_ptr<Lines> output = std::make_shared<Lines>();
  std::mutex io;  // one request and its reply at a time
  std::mutex child_lock;
  std::unique_ptr<platform::ChildProcess> child;
};

// `TOVRINAX_OSSORY_CUDA` when it names a regular file, else "ossory-cuda" in the speed-up pack's
// folder while the pack may be used (`machine.gpu_pack_dir`); otherwise none.
std::optional<std::filesystem::path> find_gpu_transcription_helper(const MachineServices& machine);

EngineResult<std::shared_ptr<GpuHelper>> start_gpu_helper(const std::filesystem::path& program_path,
                                                          const std::filesystem::path& model_path,
                                                          std::uint32_t gpu_index, bool flash_attn,
                                                          std::shared_ptr<const InterfaceLanguageSetting> language);
EngineResult<Json> send_gpu_helper_transcribe(GpuHelper& helper, const Json& request, std::chrono::milliseconds limit);
EngineResult<void> check_gpu_helper_reply(const Json& reply, std::string_view expected_type);
std::vector<std::string> collect_json_strings(const Json& values);
// Standard Base64 of the samples as 32-bit little-endian floats.
std::string encode_samples_base64(std::span<const float> samples);
EngineResult<std::vector<std::string>> gpu_helper_transcribe(GpuHelper& helper, const WhisperJob& job,
                                                             std::span<const float> samples);
void stop_gpu_helper(GpuHelper& helper);

}  // namespace tovrinax::whisper
