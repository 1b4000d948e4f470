/*
 * Turns a feature's choice of provider and model into an LlmTarget, then sends chat prompts to it
 * and returns the answer text or an error already worded for the user. resolve_llm_target comes
 * first: it combines the caller's choice with the stored summary settings and accepts providers
 * from a fixed list of local ones. The resulting target carries the endpoint, key and shared
 * service handles, so the sending functions need no database access. Both sending paths build
 * their arguments with chat_args, run them through llm_swap::run_chat_request_guarded and, on
 * success, record estimated token counts and elapsed time.
 */
#include "assistant/llm.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "database/settings_repository.hpp"
#include "gpu_state/gpu_state.hpp"
#include "llm_swap/model_slot.hpp"
#include "machine_profile/load_guard.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/machine_memory.hpp"
#include "platform/secret_store.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_client.hpp"
#include "summary/llm_options.hpp"
#include "summary/lmstudio.hpp"
#include "summary/loaded_models.hpp"
#include "summary/summary_engine/client.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"
#include "text/messages.hpp"
#include "usage/usage_state.hpp"

#include <cctype>
#include <cmath>
#include <limits>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view llm_target_log = "app_lib::meeting_search::llm";
// Extra tokens granted on top of a prompt's own limit when reasoning is on.
// send_llm_request_with_reasoning adds them; ask_llm_live passes its limit through unchanged.
constexpr std::uint32_t reasoning_budget = 8192;
constexpr float assistant_temperature = 0.2f;

// Trims on decoded code points rather than bytes, so a multi-byte character at either end is never
// cut in half. A string of nothing but white space comes back empty, which the callers treat as
// "not set".
std::string trim_ascii(std::string_view text) {
  return encode_utf8(trim_white_space(decode_utf8(text)));
}

// Maps each task to its own switch in the options. There is no default case, which lets a compiler
// warn when a new task is added without a line here; a value outside the enum gets no reasoning.
bool allows_thinking(const summary::LlmOptions& options, AssistantTask task) {
  switch (task) {
    case AssistantTask::Summary: return options.summaryAllowThinking;
    case AssistantTask::Translation: return options.translationAllowThinking;
    case AssistantTask::MeetingQa: return options.qaAllowThinking;
    case AssistantTask::ProjectSummary: return options.projectAllowThinking;
    case AssistantTask::LiveNotes: return options.liveNotesAllowThinking;
    case AssistantTask::LiveRisk: return options.liveRiskAllowThinking;
    case AssistantTask::LiveLookup: return options.liveLookupAllowThinking;
    case AssistantTask::LiveFollowUp: return options.liveFollowUpAllowThinking;
    case AssistantTask::LiveActions: return options.liveActionsAllowThinking;
    case AssistantTask::LiveQa: return options.liveQaAllowThinking;
    case AssistantTask::Recipe: return options.recipeAllowThinking;
    case AssistantTask::Glossary: return options.glossaryAllowThinking;
    case AssistantTask::Classify: return options.classifyAllowThinking;
  }
  return false;
}

// One chat call to `target` at the assistant's temperature.
summary::ChatRequestArgs chat_args(const LlmTarget& target, std::string_view system_prompt, std::string_view user_prompt,
                                   std::uint32_t max_tokens, bool reasoning) {
  // Both prompts are copied into owned strings, so the views need not outlive this call. Timeouts,
  // the streaming callback and cancellation are left for the caller to set before sending.
  summary::ChatRequestArgs args;
  args.provider = target.provider;
  args.model = target.model;
  args.api_key = target.api_key;
  args.ollama_base_url = target.ollama_endpoint;
  args.custom_endpoint = target.custom_endpoint;
  args.system_prompt = std::string(system_prompt);
  args.user_prompt = std::string(user_prompt);
  args.max_tokens = max_tokens;
  args.temperature = assistant_temperature;
  args.allow_thinking = reasoning;
  args.app_data_dir = target.config_dir;
  args.gpu_pack = target.gpu_pack;
  args.recording = target.recording;
  args.helper = target.helper;
  args.model_files = target.model_files;
  args.machine_memory = target.machine_memory;
  args.loaded_models = target.loaded_models;
  args.net_mode = target.net_mode;
  args.language = target.language;
  return args;
}

// Decides which of the two weights in estimate_tokens a code point gets. The ranges go beyond Han
// characters: kana, Hangul syllables, CJK punctuation and the full-width forms count too, so a
// full-width Latin letter is weighed like a Han character.
bool is_estimate_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x312F) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// Why no model on this computer can answer: no summary provider is set, or it is not a local one.
enum class ProviderRefusal : std::uint8_t { NoSummaryProvider, OnlineProvider };

// The refusal in the words of the feature that asked.
std::string provider_refusal(InterfaceLanguage language, LlmFeature feature, ProviderRefusal refusal) {
  // Each feature has a pair of message keys, one per refusal reason. Unnamed leaves the switch and
  // gets the general pair below it.
  const bool none = refusal == ProviderRefusal::NoSummaryProvider;
  switch (feature) {
    case LlmFeature::Assistant:
      return lookup_message(language, none ? "llm.copilot.noSummaryProvider" : "llm.copilot.onlineProvider");
    case LlmFeature::ProjectSummary:
      return lookup_message(language, none ? "llm.project.noSummaryProvider" : "llm.project.onlineProvider");
    case LlmFeature::LiveTranslation:
      return lookup_message(language, none ? "llm.live.noSummaryProvider" : "llm.live.onlineProvider");
    case LlmFeature::AskPip:
      return lookup_message(language, none ? "llm.ask.noSummaryProvider" : "llm.ask.onlineProvider");
    case LlmFeature::Unnamed: break;
  }
  return lookup_message(language, none ? "llm.noLocalModel" : "llm.onlineProvider");
}

// Reduces a provider choice to one of four canonical names, or says why it can't. An empty choice
// or "summary" defers to the summary provider; aliases are folded after lowercasing, so "
// LM-Studio " becomes "lmstudio" and "local-llama" becomes "builtin-ai". Later code compares these
// names exactly, so a new local provider needs its canonical spelling in the list here.
std::expected<std::string, ProviderRefusal> local_provider_name(std::string_view choice,
                                                                const std::optional<std::string>& summary_provider) {
  auto name = trim_ascii(choice);
  if (name.empty() || name == "summary") {
    auto summary = summary_provider ? trim_ascii(*summary_provider) : std::string();
    if (summary.empty()) return std::unexpected(ProviderRefusal::NoSummaryProvider);
    name = summary;
  }
  name = ascii_lowercase(name);
  if (name == "lm-studio") name = "lmstudio";
  if (name == "localllama" || name == "local-llama") name = "builtin-ai";
  if (name == "ollama" || name == "lmstudio" || name == "builtin-ai" || name == "custom-openai") return name;
  LOG_WARN(llm_target_log, "Assistant model: provider {} does not run on this computer", name);
  return std::unexpected(ProviderRefusal::OnlineProvider);
}

}  // namespace

// Key under which a request is booked in the usage record. The four live suggestion tasks share
// "liveSuggest" and so can't be told apart there, although each has its own reasoning switch in
// allows_thinking.
std::string_view usage_label(AssistantTask task) {
  switch (task) {
    case AssistantTask::Summary: return "summary";
    case AssistantTask::Translation: return "translation";
    case AssistantTask::MeetingQa: return "meetingQa";
    case AssistantTask::ProjectSummary: return "projectSummary";
    case AssistantTask::LiveNotes: return "liveNotes";
    case AssistantTask::LiveRisk:
    case AssistantTask::LiveLookup:
    case AssistantTask::LiveFollowUp:
    case AssistantTask::LiveActions: return "liveSuggest";
    case AssistantTask::LiveQa: return "liveQa";
    case AssistantTask::Recipe: return "recipe";
    case AssistantTask::Glossary: return "glossary";
    case AssistantTask::Classify: return "classify";
  }
  return "summary";
}

// Gives the canonical name that resolve_live_model expects as its provider, with refusals worded
// for live translation.
std::expected<std::string, std::string> resolve_live_provider(InterfaceLanguage language, std::string_view choice,
                                                              const std::optional<std::string>& summary_provider) {
  auto name = local_provider_name(choice, summary_provider);
  if (!name) return std::unexpected(provider_refusal(language, LlmFeature::LiveTranslation, name.error()));
  return *name;
}

// Takes the first non-blank model in a fixed order: the explicit choice, the summary model, then
// the custom endpoint's model. The summary model counts only if it belongs to the same provider,
// since a model name means little to another one. With no choice, provider "ollama", summary
// provider " Ollama" and summary model "m1 ", the result is "m1"; with provider "lmstudio" the
// same settings give the noModel error.
std::expected<std::string, std::string> resolve_live_model(InterfaceLanguage language, const LiveModelSources& sources) {
  if (auto chosen = trim_ascii(sources.choice); !chosen.empty()) return chosen;
  if (sources.summary_provider &&
      ascii_lowercase(trim_ascii(*sources.summary_provider)) == ascii_lowercase(std::string(sources.provider)))
    if (auto model = sources.summary_model ? trim_ascii(*sources.summary_model) : std::string(); !model.empty())
      return model;
  if (sources.provider == "custom-openai")
    if (auto model = sources.custom_model ? trim_ascii(*sources.custom_model) : std::string(); !model.empty())
      return model;
  return std::unexpected(lookup_message(language, "llm.live.noModel"));
}

std::expected<LlmTarget, std::string> resolve_llm_target(database::ConnectionPool& pool, const LlmTargetChoice& choice) {
  const auto& config_dir = choice.config_dir;
  const auto& services = choice.services;
  const auto& provider_choice = choice.provider;
  const auto& model_choice = choice.model;
  std::optional<database::SettingsRow> row;
  try {
    row = database::get_settings_row(pool);
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(services.language, "translate.settingsUnreadable", {{"error", error.what()}}));
  }
  // A missing settings row is not an error. Both values stay empty, and the call can still succeed
  // if the caller named a provider and a model.
  std::optional<std::string> summary_provider, summary_model;
  if (row) {
    summary_provider = row->provider;
    summary_model = row->model;
  }
  auto name = local_provider_name(provider_choice.value_or("summary"), summary_provider);
  if (!name) return std::unexpected(provider_refusal(services.language, choice.feature, name.error()));
  auto provider = TRY(summary::parse_llm_provider(*name));

  std::optional<CustomOpenAIConfig> endpoint;
  if (provider == summary::LlmProvider::CustomOpenAI) {
    try {
      // Without a credentials object the endpoint is not read at all and stays empty, which ends
      // in the noEndpoint message below. A locked keyring gets its own message, apart from other
      // read failures.
      if (services.credentials) endpoint = database::get_custom_openai_config(pool, *services.credentials);
    } catch (const std::exception& error) {
      if (database::is_keyring_locked(error))
        return std::unexpected(lookup_message(services.language, "llm.keyringLocked"));
      return std::unexpected(lookup_message(services.language, "llm.endpointUnreadable", {{"error", error.what()}}));
    }
    if (!endpoint) return std::unexpected(lookup_message(services.language, "llm.noEndpoint"));
  }
  // A failure here is kept rather than returned at once, because the LM Studio branch can go on
  // without a model name.
  auto model = resolve_live_model(services.language,
                                  {.choice = model_choice ? std::string_view(*model_choice) : std::string_view(),
                                   .provider = *name,
                                   .summary_provider = summary_provider,
                                   .summary_model = summary_model,
                                   .custom_model = endpoint ? std::optional(endpoint->model) : std::nullopt});
  LlmTarget target;
  target.provider = provider;
  if (provider == summary::LlmProvider::LmStudio) {
    // An empty name leaves the model to the readiness check. Whatever model it reports replaces
    // the resolved one, and its result is stored in endpoint so that the address and key are
    // copied by the same block as for a custom endpoint.
    auto ready = TRY(summary::check_lmstudio_ready(services.language, services.net_mode, model ? *model : std::string(), config_dir));
    endpoint = ready;
    target.model = ready.model;
  } else {
    if (!model)
      return std::unexpected(choice.feature == LlmFeature::LiveTranslation ? model.error()
                                                                          : lookup_message(services.language, "llm.noLocalModel"));
    target.model = *model;
  }
  if (provider == summary::LlmProvider::Ollama && row) target.ollama_endpoint = row->ollamaEndpoint;
  if (endpoint) {
    target.custom_endpoint = endpoint->endpoint;
    target.api_key = endpoint->apiKey.value_or("");
  }
  target.config_dir = config_dir;
  target.gpu_pack = services.gpu_pack;
  target.recording = services.recording;
  target.helper = services.helper;
  target.model_files = services.model_files;
  target.machine_memory = services.machine_memory;
  target.loaded_models = services.loaded_models;
  target.usage = services.usage;
  target.net_mode = services.net_mode;
  target.language = services.language;
  return target;
}

LlmServices llm_services(App& app) {
  // The credentials pointer is not owned by the returned struct, so the object must stay alive in
  // the app state while the services are in use. resolve_llm_target reads it but does not pass it
  // on to the target.
  return {.credentials = app.state().try_get<platform::Credentials>().get(),
          .gpu_pack = app.state().try_get<GpuPackState>(),
          .recording = app.state().try_get<machine_profile::RecordingLoad>(),
          .helper = sidecar_slot(app),
          .model_files = builtin_model_files(app),
          .machine_memory = app.state().try_get<platform::MachineMemory>(),
          .loaded_models = summary::loaded_local_models(app),
          .usage = usage::usage_book(app),
          .language = interface_language(app),
          .net_mode = net::net_mode(app)};
}

// Without a config directory the answer is false for every task, unlike the fallback in
// send_llm_request_with_reasoning.
bool task_allows_reasoning(const std::optional<std::filesystem::path>& config_dir, AssistantTask task) {
  return config_dir && allows_thinking(summary::load_llm_options(*config_dir), task);
}

// The caller decides reasoning, token limit and both timeouts. Prompt tokens are estimated from
// request.usage_text, not from the two prompts actually sent.
std::expected<std::string, std::string> ask_llm_live(const LlmTarget& target, std::string_view system_prompt,
                                                     std::string_view user_prompt, const LiveLlmRequest& request) {
  auto args = chat_args(target, system_prompt, user_prompt, request.max_tokens, request.reasoning);
  args.idle_timeout = request.idle_timeout;
  args.total_timeout = request.total_timeout;
  args.on_delta = request.on_delta;
  auto started = std::chrono::steady_clock::now();
  // A failed request returns here, so nothing is booked for it.
  auto answer = TRY(llm_swap::run_chat_request_guarded(args));
  auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  usage::record_llm_usage(target.usage.get(), {.task = usage_label(request.task),
                           .busy = busy,
                           .prompt_tokens = estimate_tokens(request.usage_text),
                           .completion_tokens = estimate_tokens(answer.text)});
  return answer.text;
}

std::expected<std::string, std::string> send_llm_request(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                         const LlmPrompt& prompt) {
  return send_llm_request(timeout, target, prompt, StreamedAnswer{});
}

std::expected<std::string, std::string> send_llm_request(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                         const LlmPrompt& prompt, const StreamedAnswer& stream) {
  auto answer = TRY(send_llm_request_with_reasoning(timeout, target, prompt, stream));
  // The answer is a local about to be destroyed, and returning one of its members would copy the
  // string without the explicit move.
  return std::move(answer.text);
}

std::expected<summary::ChatAnswer, std::string> send_llm_request_with_reasoning(std::chrono::milliseconds timeout,
                                                                                const LlmTarget& target,
                                                                                const LlmPrompt& prompt,
                                                                                const StreamedAnswer& stream) {
  const auto task = prompt.task;
  // The stored options decide when there is a config directory; otherwise only meeting questions
  // and project summaries reason.
  bool reasoning = target.config_dir ? allows_thinking(summary::load_llm_options(*target.config_dir), task)
                                     : task == AssistantTask::MeetingQa || task == AssistantTask::ProjectSummary;
  std::uint32_t budget = prompt.max_tokens;
  if (reasoning)
    budget = prompt.max_tokens > std::numeric_limits<std::uint32_t>::max() - reasoning_budget
                 ? std::numeric_limits<std::uint32_t>::max()
                 : prompt.max_tokens + reasoning_budget;
  auto args = chat_args(target, prompt.system, prompt.user, budget, reasoning);
  args.idle_timeout = std::chrono::seconds(120);
  args.total_timeout = timeout;
  args.on_delta = stream.on_delta;
  args.cancel = stream.cancel;
  auto started = std::chrono::steady_clock::now();
  auto answer = TRY(llm_swap::run_chat_request_guarded(args));
  auto busy = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  usage::record_llm_usage(target.usage.get(), {.task = usage_label(task),
                           .busy = busy,
                           .prompt_tokens = estimate_tokens(std::string(prompt.system) + std::string(prompt.user)),
                           .completion_tokens = estimate_tokens(answer.text),
                           .thinking = reasoning});
  return answer;
}

std::expected<std::string, std::string> ask_llm_with_timeout(std::chrono::milliseconds timeout, const LlmTarget& target,
                                                             const LlmPrompt& prompt) {
  return send_llm_request(timeout, target, prompt);
}

std::expected<std::string, std::string> ask_llm(const LlmTarget& target, const LlmPrompt& prompt) {
  return ask_llm_with_timeout(whole_answer_timeout, target, prompt);
}

// Weighs code points, not bytes, and rounds up, so any non-empty decoded text costs at least 1.
// "hello" gives 5 × 0.3 × 1.1 = 1.65, so 2; ten Han characters and three letters give 7.9 × 1.1 =
// 8.69, so 9.
std::uint64_t estimate_tokens(std::string_view text) {
  std::uint64_t cjk = 0, other = 0;
  for (char32_t c : decode_utf8(text)) ++(is_estimate_cjk(c) ? cjk : other);
  if (cjk == 0 && other == 0) return 0;
  double estimate = std::ceil((0.7 * static_cast<double>(cjk) + 0.3 * static_cast<double>(other)) * 1.1);
  // The literal rounds to 2^64 as a double, and converting a value that large to a 64-bit integer
  // is undefined, so the result is capped first.
  if (estimate >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(estimate);
}

// Only built-in models are looked up for a display name; one with no entry is shown by its raw
// model name.
std::string llm_target_model_name(const LlmTarget& target) {
  if (target.provider != summary::LlmProvider::BuiltInAI) return target.model;
  auto entry = find_builtin_model(target.model_files.get(), target.model);
  return entry ? builtin_model_display_name(target.language, *entry) : target.model;
}

}  // namespace tovrinax::meeting_search
