// Stand-in for the GPU transcription helper `ossory-cuda`: reads one JSON request a line on its
// standard input and answers one line on its standard output, as the real helper does:
//   {"type":"load",...}        → {"type":"loaded","protocol":1}
//   {"type":"transcribe",...}  → {"type":"result","segments":[...]}
// The test scripts it with environment variables:
//   OSSORY_STAND_IN_LOG         file that gets a line per start and per request (the raw request
//                               line for "load"; "transcribe samples=N job=<job JSON>")
//   OSSORY_STAND_IN_PROTOCOL    the JSON text of "protocol" in "loaded" (default 1; "absent" leaves
//                               the key out)
//   OSSORY_STAND_IN_LOAD_REPLY  a raw line answered to "load" instead
//   OSSORY_STAND_IN_SEGMENTS    the JSON array of segments (default ["gpu transcript"])
//   OSSORY_STAND_IN_REPLY       a raw line answered to "transcribe" instead
//   OSSORY_STAND_IN_CRASH_AT    on this transcription of the process (1, 2, ...) it exits without
//                               answering; "load" crashes at load time
//   OSSORY_STAND_IN_CRASH_MARK  with CRASH_AT: only the first process to get there crashes (it
//                               creates this file; later processes see it and answer)
//   OSSORY_STAND_IN_HANG_AT     on this transcription it stops answering
//   OSSORY_STAND_IN_FAIL_START  the process exits at once when this file exists
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string env(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

void log_line(const std::string& line) {
  std::string path = env("OSSORY_STAND_IN_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << '\n';
}

std::size_t decoded_length(const std::string& b64) {
  if (b64.empty()) return 0;
  std::size_t padding = b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0;
  return b64.size() / 4 * 3 - padding;
}

}  // namespace

int main() {
  std::string fail_start = env("OSSORY_STAND_IN_FAIL_START");
  if (!fail_start.empty() && std::filesystem::exists(fail_start)) return 3;
  log_line("start gpu=" + env("CUDA_VISIBLE_DEVICES") + " cwd=" + std::filesystem::current_path().string());
  int transcriptions = 0;
  int crash_at = std::atoi(env("OSSORY_STAND_IN_CRASH_AT", "0").c_str());
  int hang_at = std::atoi(env("OSSORY_STAND_IN_HANG_AT", "0").c_str());
  for (std::string line; std::getline(std::cin, line);) {
    nlohmann::ordered_json request = nlohmann::ordered_json::parse(line, nullptr, false);
    std::string type = request.is_object() ? request.value("type", "") : "";
    if (type == "load") {
      log_line(line);
      if (env("OSSORY_STAND_IN_CRASH_AT") == "load") return 1;
      std::string reply = env("OSSORY_STAND_IN_LOAD_REPLY");
      if (reply.empty()) {
        std::string protocol = env("OSSORY_STAND_IN_PROTOCOL", "1");
        reply = protocol == "absent" ? R"({"type":"loaded"})" : R"({"type":"loaded","protocol":)" + protocol + "}";
      }
      std::cout << reply << '\n' << std::flush;
    } else if (type == "transcribe") {
      ++transcriptions;
      std::size_t samples = decoded_length(request.value("audio_b64", "")) / 4;
      log_line("transcribe samples=" + std::to_string(samples) + " job=" + request["job"].dump());
      if (transcriptions == crash_at) {
        std::string mark = env("OSSORY_STAND_IN_CRASH_MARK");
        if (mark.empty()) return 1;
        if (!std::filesystem::exists(mark)) {
          std::ofstream(mark) << "crashed\n";
          return 1;
        }
      }
      if (transcriptions == hang_at) {
        for (;;) ::pause();
      }
      std::string reply = env("OSSORY_STAND_IN_REPLY");
      if (reply.empty())
        reply = R"({"type":"result","segments":)" + env("OSSORY_STAND_IN_SEGMENTS", R"(["gpu transcript"])") + "}";
      std::cout << reply << '\n' << std::flush;
    } else {
      std::cout << R"({"type":"error","message":"unknown request"})" << '\n' << std::flush;
    }
  }
  return 0;
}
