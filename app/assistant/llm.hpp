// The one road by which features ask the assistant model a single question outside the summary
// pipeline (search answers, project updates, the glossary, the live assistant, classification,
// enrichment, recipes): which model answers, one chat call with the user's reasoning switch of
// the task, and the usage it cost. Only providers that run on this computer are used.
#pragma once

#include "net/net_mode.hpp"
#include "summary/llm_reply.hpp"
#include "summary/llm_request.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class GpuPackState;
class SidecarSlot;
struct BuiltinModelFiles;
}
namespace tovrinax::machine_profile {
class RecordingLoad;
}
namespace tovrinax::database {
class ConnectionPool;
}
namespace tovrinax::platform {
class Credentials;
class MachineMemory;
}
namespace tovrinax::summary {
class LoadedLocalModels;
}
namespace tovrinax::usage {
class UsageBook;
}

namespace tovrinax::meeting_search {

enum class AssistantTask : std::uint8_t {
  Summary,
  Translation,
  MeetingQa,
  ProjectSummary,
  LiveNotes,
  LiveRisk,
  LiveLookup,
  LiveFollowUp,
  LiveActions,
  LiveQa,
  Recipe,
  Glossary,
  Classify,
};

// The label under which a task's usage is recorded.
std::string_view usage_label(AssistantTask task);

struct LlmTarget {
  summary::LlmProvider provider = summary::LlmProvider::Ollama;
  std::string model;
  std::string api_key;  // an OpenAI-compatible endpoint's key; empty when there is none
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_endpoint;
  std::optional<std::filesystem::path> config_dir;
  // The App's speed-up pack: the built-in model's helper, when this request starts it, runs its GPU
  // build from there; none: on the processor.
  std::shared_ptr<GpuPackState> gpu_pack;
  // The App's recording: a helper this request starts while it records runs below normal priority.
  std::shared_ptr<machine_profile::RecordingLoad> recording;
  // The App's slot of the built-in model's helper.
  std::shared_ptr<SidecarSlot> helper;
  // Where the App's built-in models lie; none: a request to the built-in model fails.
  std::shared_ptr<BuiltinModelFiles> model_files;
  // The computer's memory, which a built-in model run on the processor must fit; none: not checked.
  std::shared_ptr<platform::MachineMemory> machine_memory;
  // The App's table of the models it loaded itself into a local server.
  std::shared_ptr<summary::LoadedLocalModels> loaded_models;
  // The App's network switch.
  net::NetModeHandle net_mode;
  // The App's usage book, where each call is booked; none: the call counts in the thread's tally only.
  std::shared_ptr<usage::UsageBook> usage;
  // The App's interface language, in which the call words its failures.
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
};

// What resolving a target takes from the App: the stored keys (an endpoint's key) and the speed-up
// pack the built-in model's helper may run on. Either may be missing: no key is read, the helper
// runs on the processor.
struct LlmServices {
  const platform::Credentials* credentials = nullptr;
  std::shared_ptr<GpuPackState> gpu_pack;
  std::shared_ptr<machine_profile::RecordingLoad> recording;
  std::shared_ptr<SidecarSlot> helper;
  std::shared_ptr<BuiltinModelFiles> model_files;
  std::shared_ptr<platform::MachineMemory> machine_memory;
  std::shared_ptr<summary::LoadedLocalModels> loaded_models;
  std::shared_ptr<usage::UsageBook> usage;
  // The App's interface language, for the refusals and failures the calls word.
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
  net::NetModeHandle net_mode;
};
// Both as the App holds them. The credentials stay the App's: the services live no longer than it.
LlmServices llm_services(App& app);

// The summary settings' provider when the choice is absent, empty or "summary"; only "ollama",
// "lmstudio", "builtin-ai" and "custom-openai" are accepted. Both refuse in `language`.
std::expected<std::string, std::string> resolve_live_provider(InterfaceLanguage language, std::string_view choice,
                                                              const std::optional<std::string>& summary_provider);
// Where a live request's model name comes from, first non-blank wins: the user's choice, the
// summary settings' model when they name the same provider, the custom endpoint's model.
struct LiveModelSources {
  std::string_view choice;
  std::string_view provider;
  std::optional<std::string> summary_provider;
  std::optional<std::string> summary_model;
  std::optional<std::string> custom_model;
};
std::expected<std::string, std::string> resolve_live_model(InterfaceLanguage language, const LiveModelSources& sources);

// The feature that asks for the model; the refusals of `resolve_llm_target` name it, so the user
// reads which feature cannot run. Live translation also keeps its own words for a missing model.
// A feature without words of its own (the glossary, recipes, titles, enrichment, the speed probe)
// is `Unnamed`: its refusals name no feature and say what to choose in the Summary settings.
enum class LlmFeature : std::uint8_t { Unnamed, AskPip, Assistant, ProjectSummary, LiveTranslation };

// What picks the model that answers: the configuration folder, the App's services, and the
// caller's provider and model; an absent provider or model is the summary settings' one.
struct LlmTargetChoice {
  std::optional<std::filesystem::path> config_dir;
  LlmServices services;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  LlmFeature feature = LlmFeature::Unnamed;
};
// The model that answers, from the settings row (and the custom endpoint or LM Studio), or an
// error text the user can act on. Blocking.
std::expected<LlmTarget, std::string> resolve_llm_target(database::ConnectionPool& pool, const LlmTargetChoice& choice);

// The name the user knows the target's model by: a built-in model's name in the interface language
// (a found one's manifest or file name), any other model's own name.
std::string llm_target_model_name(const LlmTarget& target);

// A live request: a small answer budget, short time limits, the answer streamed to `on_delta` as
// it arrives. Its usage is recorded under the task with `usage_text` as the prompt.
struct LiveLlmRequest {
  std::uint32_t max_tokens = 512;
  bool reasoning = false;
  std::chrono::milliseconds idle_timeout{15'000};
  std::chrono::milliseconds total_timeout{45'000};
  std::function<void(const std::string&)> on_delta;
  std::string usage_text;
  AssistantTask task = AssistantTask::Translation;
};
// The reasoning switch the user set for `task`; off without a configuration folder.
bool task_allows_reasoning(const std::optional<std::filesystem::path>& config_dir, AssistantTask task);
std::expected<std::string, std::string> ask_llm_live(const LlmTarget& target, std::string_view system_prompt,
                                                     std::string_view user_prompt, const LiveLlmRequest& request);

// One chat call's words: the two prompts, the answer budget and the task whose reasoning switch and
// usage entry apply. The prompts are borrowed for the call only.
struct LlmPrompt {
  std::string_view system;
  std::string_view user;
  std::uint32_t max_tokens = 0;
  AssistantTask task = AssistantTask::Summary;
};

// One chat call at temperature 0.2 with the task's reasoning switch (reasoning adds 8192 to the
// answer budget), ended after `timeout`; a successful answer records its usage. Blocking.
std::expected<std::string, std::string> send_llm_request(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                         const LlmPrompt& prompt);
// The same with the answer streamed to `on_delta` as it arrives, and ended early once `cancel`
// is requested.
struct StreamedAnswer {
  std::function<void(const std::string&)> on_delta;
  std::optional<std::stop_token> cancel;
};
std::expected<std::string, std::string> send_llm_request(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                         const LlmPrompt& prompt, const StreamedAnswer& stream);
// The same, also telling whether the model reasoned in its answer (the text leaves that out).
std::expected<summary::ChatAnswer, std::string> send_llm_request_with_reasoning(std::chrono::milliseconds timeout,
                                                                                const LlmTarget& target,
                                                                                const LlmPrompt& prompt,
                                                                                const StreamedAnswer& stream);
std::expected<std::string, std::string> ask_llm_with_timeout(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                             const LlmPrompt& prompt);
// How long a whole answer may take: a long section on a small machine's local model.
inline constexpr std::chrono::seconds whole_answer_timeout{900};
// `ask_llm_with_timeout` with `whole_answer_timeout`.
std::expected<std::string, std::string> ask_llm(const LlmTarget& target, const LlmPrompt& prompt);

// A token estimate: 0.7 per CJK character and 0.3 per other character, times 1.1, rounded up.
std::uint64_t estimate_tokens(std::string_view text);

}  // namespace tovrinax::meeting_search
