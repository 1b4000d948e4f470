// The one chat-request driver of the program: a system prompt and a user prompt to the provider
// the caller names, the answer back without reasoning, or one error text in the program's words.
//
//   ChatRequestArgs args{.provider = LlmProvider::Ollama, .model = "qwen3:8b", .system_prompt = ...};
//   args.cancel = token;                          // "Summary generation was cancelled"
//   args.on_delta = [](const std::string& piece) { ... };   // a streamed answer as it arrives
//   auto answer = run_chat_request(args);          // ChatAnswer or the error text
//
// The built-in model goes to its helper; Anthropic gets one messages request; every other
// provider one OpenAI-style chat-completions request that asks for a streamed answer, sent again
// at most twice with a changed body when the server refuses the thinking switch or streaming.
// Three clocks watch it: the first response (at most 600 s an attempt), the silence between two
// pieces of the answer, and the whole request. Blocking: run it on a task that may block.
#pragma once

#include "net/http_client.hpp"
#include "summary/llm_reply.hpp"
#include "summary/llm_request.hpp"
#include "summary/summary_engine/model_wait.hpp"
#include "summary/summary_engine/runtime_settings.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace tovrinax {
class GpuPackState;
class SidecarSlot;
struct BuiltinModelFiles;
}
namespace tovrinax::machine_profile {
class RecordingLoad;
}
namespace tovrinax::platform {
class MachineMemory;
}

namespace tovrinax::summary {

class LoadedLocalModels;

inline constexpr std::string_view chat_cancelled_text = net::reply_cancelled_text;

struct ChatRequestArgs {
  LlmProvider provider = LlmProvider::OpenAI;
  std::string model;
  std::string api_key;
  std::optional<std::string> ollama_base_url;
  std::optional<std::string> custom_endpoint;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool allow_thinking = false;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(1800)};
  // The App's network switch: a request to another computer goes out only while it is online.
  net::NetModeHandle net_mode;
  std::optional<net::HttpClientPair> http_clients;  // none: a pair of this request's own on `net_mode`
  std::optional<std::filesystem::path> app_data_dir;
  // The built-in model only: the App's speed-up pack, from which its helper may run the GPU build;
  // none: a helper started for this request runs on the processor.
  std::shared_ptr<GpuPackState> gpu_pack;
  // The built-in model only: the App's recording; a helper started while it records runs below
  // normal priority.
  std::shared_ptr<machine_profile::RecordingLoad> recording;
  // The built-in model only: the App's helper slot.
  std::shared_ptr<SidecarSlot> helper;
  // The built-in model only: where the App's models lie.
  std::shared_ptr<BuiltinModelFiles> model_files;
  // The built-in model only: the context length and cache precision to run with; none: planned for
  // this request's length, as a summary's are.
  std::optional<BuiltinRuntimeSettings> builtin_settings;
  // The built-in model only: the computer's memory, which the plan of a request without
  // `builtin_settings` fits when the model runs on the processor; none: not looked at.
  std::shared_ptr<platform::MachineMemory> machine_memory;
  // A local server's model: the App's table of the models it loaded itself, which the request
  // marks used.
  std::shared_ptr<LoadedLocalModels> loaded_models;
  std::optional<std::stop_token> cancel;
  std::function<void(const std::string&)> on_delta;
  // The App's interface language, in which the request words its failures.
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
  // Told while the request waits for the model (another request holds it, or a recording does)
  // and while the built-in model is being loaded for it, then when the model works on it.
  ModelWaitWatch on_wait;
};

// The error text of a failed request never holds `args.api_key`: it is replaced by "***".
std::expected<ChatAnswer, std::string> run_chat_request(const ChatRequestArgs& args);

inline constexpr std::string_view masked_key_text = "***";
// `text` with every occurrence of `key` replaced by "***" (keys under 8 characters are left alone).
std::string mask_api_key(std::string text, std::string_view key);

// Reads the answer of an OpenAI-style request that succeeded: events, or one JSON document, each
// wait at most `args.idle_timeout` and all of it by `deadline`; pieces go to `args.on_delta` and
// reading ends once `args.cancel` is requested.
std::expected<ChatAnswer, std::string> read_streamed_reply(net::NetResponse response, const ChatRequestArgs& args,
                                                           std::chrono::steady_clock::time_point deadline);

}  // namespace tovrinax::summary
