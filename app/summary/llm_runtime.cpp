/*
 * Settles how many tokens of context a summary request will have and makes the runtime behind it
 * ready. The request's wanted context is worked out first, then one road is taken by provider, and
 * each road fills the same PreparedRuntime with a context, a source and, where the context may
 * fall short, a reason. Trouble on a road becomes a fixed context rather than an error, so callers
 * need no failure path. An LM Studio load made here is recorded in the App's table of loaded
 * models, and the unload later works from that table alone.
 */
#include "summary/llm_runtime.hpp"

#include "core/log.hpp"
#include "model_host/builtin_models.hpp"
#include "gpu_state/gpu_state.hpp"
#include "model_host/gpus.hpp"
#include "net/net_mode.hpp"
#include "platform/machine_memory.hpp"
#include "records/caught.hpp"
#include "summary/json_members.hpp"
#include "summary/loaded_models.hpp"
#include "summary/local_context.hpp"
#include "summary/swap_status.hpp"
#include "summary/summary_engine/gguf_reader.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/sidecar_manager.hpp"

#include <array>

namespace tovrinax::summary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view llm_runtime_log = "app_lib::summary::llm_runtime";
constexpr std::uint64_t online_context = 128000;
constexpr std::uint64_t unknown_local_context = 4096;
constexpr std::uint64_t unknown_builtin_context = 2048;
// Added to the catalogue's file size to give the memory the model is planned with: a size of 1500
// counts as 2000 MiB.
constexpr std::uint64_t builtin_model_margin_mib = 500;
constexpr std::uint32_t builtin_context_floor = 131072;
constexpr auto probe_limit = 4s;
// Holds for each load by itself. A wanted context of 131072 can lead to four attempts, so a server
// that never answers can keep the caller for twelve minutes.
constexpr auto load_limit = 180s;
constexpr auto unload_limit = 20s;
// Kept in falling order, because the loads are tried in this order and the first success ends the
// search.
constexpr std::array<std::uint64_t, 3> load_fallbacks = {65536, 32768, 16384};

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// A server's own key, when it has one, as the bearer token of a look at it.
void with_server_key(net::NetRequest& request, std::string_view key) {
  // An empty key must send no header at all, since a server without a key is asked without one.
  if (!key.empty()) request.header("Authorization", fmt::format("Bearer {}", key));
}

// The answer of a POST as JSON whatever its status; none when nothing came back or it is no JSON.
struct PostAnswer {
  int status = 0;
  Json body;
};
// An HTTP error status is still an answer here; the error side is for a send that brought nothing
// back. Callers therefore check the status themselves where it matters.
std::expected<PostAnswer, net::NetError> post_json(const net::HttpClientPair& clients, const std::string& url,
                                                    const Json& body, std::chrono::milliseconds limit,
                                                    std::string_view key = {}) {
  auto request = net::prepare_post(clients, url);
  request.json(body).timeout(limit);
  with_server_key(request, key);
  auto response = TRY(net::send_http_request(std::move(request)));
  // Read before the response is moved into the JSON reader on the next step.
  int status = response.status();
  auto parsed = net::read_json_body(std::move(response));
  return PostAnswer{status, parsed ? std::move(*parsed) : Json(nullptr)};
}

// The catalogue's context raised to the floor, but never past the length the model was trained on
// (its file's header says it): a model asked to hold more tokens than that answers nonsense, and
// the summary must take the road in parts instead.
std::uint32_t builtin_context_limit(const BuiltinModelEntry& entry, const std::optional<std::filesystem::path>& file) {
  std::uint32_t limit = std::max(entry.context_size, builtin_context_floor);
  std::optional<GgufMetadata> header;
  if (file) header = read_gguf_metadata(*file);
  // A header without a length, or with a length of 0, leaves the limit alone; taking the 0 would
  // leave the model no context. The comparison is made in 64 bits and narrowed afterwards, so a
  // huge length cannot wrap into a small one: 262144 against 131072 gives 131072.
  if (header && header->context_length && *header->context_length > 0)
    limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, *header->context_length));
  return limit;
}

void prepare_builtin(const LocalRuntimeTarget& target, PreparedRuntime& out) {
  out.report.source = "builtin-ai";
  // These shared pointers keep the App's objects alive while the plan works with the raw pointers
  // taken from them. Without an App they stay null, and the plan looks at neither a helper nor the
  // computer's memory.
  std::shared_ptr<BuiltinModelFiles> files;
  std::shared_ptr<SidecarSlot> helper;
  std::shared_ptr<platform::MachineMemory> memory;
  if (target.app) {
    files = builtin_model_files(*target.app);
    helper = sidecar_slot(*target.app);
    memory = target.app->state().try_get<platform::MachineMemory>();
  }
  std::shared_ptr<GpuPackState> gpu_pack;
  if (target.app) gpu_pack = target.app->state().try_get<GpuPackState>();
  auto planned = plan_builtin_runtime({.model = target.model,
                                       .token_estimate = target.token_estimate,
                                       .app_data_dir = target.app_data_dir,
                                       .files = files.get(),
                                       .helper = helper.get(),
                                       .memory = memory.get(),
                                       .gpu_pack = gpu_pack.get()});
  // No plan means the catalogue does not know the model. The report then names no cache precision
  // and out.builtin stays empty.
  if (!planned) {
    out.context = unknown_builtin_context;
    return;
  }
  out.report.kv = planned->settings.kv;
  if (!planned->fits) out.report.reason = "gpu";
  out.context = planned->settings.context;
  // Moved last, because the precision and the context are copied out of the same settings just
  // above.
  out.builtin = std::move(planned->settings);
}

void prepare_ollama(const net::HttpClientPair& clients, const LocalRuntimeTarget& target, std::uint64_t wanted,
                    PreparedRuntime& out) {
  out.report.source = "ollama";
  std::string base = without_trailing_slashes(target.ollama_endpoint.value_or("http://localhost:11434"));
  std::optional<std::uint64_t> context;
  // A running model is asked about first: the context it runs with now counts for more than the
  // one written in its parameters.
  if (auto running = probe_json(clients, base + "/api/ps")) context = ollama_running_context(*running, target.model);
  // A cloud model's details come from the internet, through the local server.
  if (!context && !(is_cloud_model_name(target.model) && !net::read_net_mode(clients.mode))) {
    // The status is not looked at. An error answer carries no num_ctx parameter, so it ends as an
    // unknown context like a failed send.
    if (auto shown = post_json(clients, base + "/api/show", Json{{"model", target.model}}, probe_limit))
      context = ollama_num_ctx_parameter(shown->body);
  }
  if (!context) {
    out.context = unknown_local_context;
    out.report.reason = "ollama";
    return;
  }
  out.context = *context;
  if (*context < wanted) out.report.reason = "ollama";
}

void load_into_lmstudio(const net::HttpClientPair& clients, const LocalRuntimeTarget& target, const std::string& root,
                        std::uint64_t wanted, std::optional<std::uint64_t> largest, PreparedRuntime& out) {
  // Tells the App's pages and the caller's watcher together. Every phase but "loading" reaches the
  // watcher as working, so "idle" after failed loads ends its wait just as "loaded" does.
  auto status = [&](const std::string& phase, const std::optional<std::string>& model = std::nullopt) {
    if (target.app) emit_llm_swap_status(*target.app, phase, model);
    if (target.on_wait) target.on_wait(phase == "loading" ? ModelWait::loading : ModelWait::working);
  };
  // largest is the longest context the model itself allows. With 32768 wanted and 20000 allowed,
  // the first try is 20000 and the one fallback below it is 16384.
  std::uint64_t first = largest ? std::min<std::uint64_t>(wanted, *largest) : wanted;
  std::vector<std::uint64_t> candidates{first};
  for (auto smaller : load_fallbacks)
    if (smaller < first) candidates.push_back(smaller);
  for (auto context : candidates) {
    status("loading", target.model);
    Json body{{"model", target.model}, {"context_length", context}, {"flash_attention", true}};
    auto answer = post_json(clients, root + "/api/v1/models/load", body, load_limit, target.server_key);
    std::string failure;
    // A send that failed and a refusal by the server are treated alike: the reason is logged and
    // the next smaller context is tried.
    if (!answer) {
      failure = net::debug_net_error(answer.error());
    } else if (answer->status < 200 || answer->status > 299) {
      failure = fmt::format("LM Studio load failed ({})", net::status_text(answer->status));
    } else {
      // The server may give the loaded copy an id that differs from the model's name, and the
      // unload has to name that id. The model's name stands in when the answer has none.
      auto instance = text_member(answer->body, "instance_id").value_or(target.model);
      std::uint64_t loaded = context;
      Json::json_pointer at("/load_config/context_length");
      // The server may load with another context than it was asked for, so its own figure replaces
      // the requested one when the answer has it as a whole number.
      if (answer->body.is_object() && answer->body.contains(at) && is_whole_number(answer->body.at(at)))
        loaded = answer->body.at(at).get<std::uint64_t>();
      if (target.app) loaded_local_models(*target.app)->record(root, instance);
      LOG_INFO(llm_runtime_log, "LM Studio: Mirola loaded the summary model with context {}", loaded);
      // Compared with the wanted context and not with the one just tried: a load that succeeds at
      // 16384 when 32768 was wanted still gives a reason.
      if (loaded < wanted) out.report.reason = "gpu";
      status("loaded", target.model);
      out.context = loaded;
      return;
    }
    LOG_WARN(llm_runtime_log, "LM Studio load with context {} failed: {}", context, failure);
  }
  // Every attempt failed. Without this event the last thing the pages heard would be "loading".
  status("idle");
  out.report.reason = "lmstudio";
  out.context = unknown_local_context;
}

void prepare_openai_compatible(const net::HttpClientPair& clients, const LocalRuntimeTarget& target,
                               const std::string& root, std::uint64_t wanted, PreparedRuntime& out) {
  out.report.source = "custom";
  // The list is asked for under the address as the user gave it, /v1 included, while /props is
  // asked for at the server's root.
  auto models = probe_json(clients, without_trailing_slashes(*target.server_endpoint) + "/models", target.server_key);
  std::optional<std::uint64_t> context;
  // Tried without properties first, so that /props is requested only when the list does not settle
  // the context.
  if (models) context = openai_server_context(models, std::nullopt, target.model);
  if (!context) context = openai_server_context(models, probe_json(clients, root + "/props", target.server_key), target.model);
  if (!context) {
    out.context = unknown_local_context;
    out.report.reason = "unknown";
    return;
  }
  out.context = *context;
  if (*context < wanted) out.report.reason = "gpu";
}

// Serves both LmStudio and CustomOpenAI, since the user may have entered an LM Studio address as a
// custom server. The server's answer decides the road, not the provider's name. The caller has
// already made sure that server_endpoint is set.
void prepare_lmstudio(const net::HttpClientPair& clients, const LocalRuntimeTarget& target, std::uint64_t wanted,
                      PreparedRuntime& out) {
  const std::string& endpoint = *target.server_endpoint;
  std::string root = local_server_root(endpoint);
  auto listed = probe_json(clients, root + "/api/v1/models", target.server_key);
  // A probe that failed leaves the default state, which goes on to the OpenAI-compatible road like
  // a server without LM Studio's list.
  auto state = listed ? lmstudio_model_state(*listed, target.model) : LmStudioModelState{};
  switch (state.kind) {
    case LmStudioModelState::Kind::loaded:
      out.report.source = "lmstudio";
      // Marks the instance as used. This does not add an instance the table does not hold, so a
      // model the user loaded stays out of reach of the unload.
      if (target.app) loaded_local_models(*target.app)->touch(endpoint, state.instance_id);
      out.context = state.context.value_or(unknown_local_context);
      // A loaded model is left as it is even when its context is too small; the shortage is only
      // reported.
      if (out.context < wanted) out.report.reason = "lmstudio";
      return;
    case LmStudioModelState::Kind::not_loaded:
      out.report.source = "lmstudio";
      // For a model that is not loaded, state.context is its longest possible context, not one in
      // use.
      load_into_lmstudio(clients, target, root, wanted, state.context, out);
      return;
    case LmStudioModelState::Kind::no_model_list:
      prepare_openai_compatible(clients, target, root, wanted, out);
      return;
    case LmStudioModelState::Kind::not_listed:
      out.report.source = "lmstudio";
      out.report.reason = "unknown";
      out.context = unknown_local_context;
      return;
  }
}

}  // namespace

std::optional<BuiltinRuntimePlan> plan_builtin_runtime(const BuiltinPlanTarget& target) {
  auto entry = find_builtin_model(target.files, target.model);
  if (!entry) return std::nullopt;
  std::uint64_t model_mib = entry->size_mb + builtin_model_margin_mib;
  std::optional<std::filesystem::path> file;
  if (target.app_data_dir)
    if (auto resolved = resolve_builtin_model_path(target.files, *target.app_data_dir, target.model)) file = std::move(*resolved);
  bool holds = false;
  std::optional<std::filesystem::path> loaded;
  // The helper holds this model only if the file it runs and the file the catalogue leads to are
  // the same; when either path is not known, it counts as not held.
  if (target.helper) loaded = target.helper->running_model_path();
  if (loaded && file) holds = model_host::same_model_path(*loaded, *file);
  const KvCacheNeed need{.token_estimate = target.token_estimate,
                         .model_mib = model_mib,
                         .kv_cost_mib_per_1k = entry->kv_cache_mb_per_1k,
                         .context_limit = builtin_context_limit(*entry, file)};
  bool on_card = false;
  // A helper that holds the model is asked where it runs now; otherwise the question is where a
  // new run would go.
  if (target.helper) on_card = holds ? target.helper->runs_on_gpu() : helper_would_run_on_gpu(*target.helper, target.gpu_pack);
  auto gpus = on_card ? model_host::list_nvidia_gpus() : std::vector<model_host::NvidiaGpu>();
  // A model trained on a shorter context reads no more than that, however much memory there is: the
  // need's limit holds it to its own length, which no plan goes past.
  auto plan = estimate_kv_cache(need, available_gpu_memory_mb(gpus, model_mib, holds));
  // Only the graphics card's shortage is the summary's reason "gpu"; a context cut for the
  // computer's memory names no card.
  const bool card_holds_it = plan.fits;
  std::optional<MemoryShortfall> short_of_memory;
  // Also entered when the helper would run on the card but no card was listed. Without memory
  // figures the budget is unknown and the plan stays as it was.
  if (gpus.empty() && target.memory) {
    // On the processor the helper allocates the cache and its working memory from the computer's
    // free memory at once (the weights are mapped from the file, and the kernel pages them): the
    // context is cut to what is free, and when not even the smallest fits the request is refused
    // rather than sent to a helper that would refuse it.
    auto figures = target.memory->figures();
    KvCacheNeed allocated = need;
    allocated.model_mib = 0;
    // The helper frees the cache of its last request before it makes this one's: that memory is
    // counted as free, or a title after a summary would be cut for the summary's own cache.
    std::uint64_t held_mib = 0;
    if (auto held = target.helper ? target.helper->held_context() : std::nullopt;
        held && file && model_host::same_model_path(held->model, *file)) {
      // Priced with the same cost figures as the new plan. The held context is capped at the
      // model's limit, so no more memory is counted as coming free than the model could use.
      std::uint32_t context = std::min(held->context, need.context_limit);
      held_mib = plan_cost_mib(allocated, context, kv_cache_type_of(held->kv));
      LOG_INFO(llm_runtime_log, "Built-in AI: the helper frees about {} MiB of its last request's cache first", held_mib);
    }
    auto ram = available_ram_mb(figures ? std::optional(figures->available_mib + held_mib) : std::nullopt, 0, false);
    auto fitted = fit_plan_to_memory(plan, allocated, ram);
    if (fitted.plan != plan)
      LOG_INFO(llm_runtime_log, "Built-in AI: {} MiB of memory are free for the model; the context is cut to {} tokens",
               ram.free_mib, fitted.plan.context);
    plan = fitted.plan;
    if (fitted.short_of && figures) {
      // Told as the user can check it: what must be free for the model to start, and what is.
      std::uint64_t must_be_free = fitted.short_of->first + builtin_ram_reserve_mib;
      // The held cache was counted as free above, so it is taken off again to match the plain free
      // figure shown beside it: 583 MiB needed with 100 held is told as 483. The check keeps the
      // unsigned subtraction from wrapping.
      short_of_memory = MemoryShortfall{must_be_free > held_mib ? must_be_free - held_mib : 0, figures->available_mib};
      LOG_WARN(llm_runtime_log, "Built-in AI: the model needs about {} MiB of free memory, {} MiB are free",
               short_of_memory->need_mib, short_of_memory->free_mib);
    }
  }
  LOG_INFO(llm_runtime_log, "Built-in AI context plan: {}", describe_plan(plan));
  return BuiltinRuntimePlan{
      .settings = {.kv = std::string(kv_cache_text(plan.kv)), .context = plan.context, .short_of_memory = short_of_memory},
      .fits = card_holds_it};
}

std::optional<Json> probe_json(const net::HttpClientPair& clients, const std::string& url, std::string_view key) {
  auto request = net::prepare_get(clients, url);
  request.timeout(probe_limit);
  with_server_key(request, key);
  auto response = net::send_http_request(std::move(request));
  // Unlike post_json, the body of an error status is never read as an answer.
  if (!response || !response->success()) return std::nullopt;
  auto body = net::read_json_body(std::move(*response));
  if (!body) return std::nullopt;
  return std::move(*body);
}

PreparedRuntime prepare_local_runtime(const LocalRuntimeTarget& target) {
  const std::uint64_t wanted = wanted_context(target.token_estimate);
  PreparedRuntime out;
  // Set before the roads part, so that every outcome, the early returns included, reports what the
  // request needed.
  out.report.needed = wanted;
  if (target.provider == LlmProvider::BuiltInAI) {
    prepare_builtin(target, out);
    return out;
  }
  bool local_server = target.provider == LlmProvider::LmStudio || target.provider == LlmProvider::CustomOpenAI;
  if (!local_server && target.provider != LlmProvider::Ollama) {
    out.report.source = "cloud";
    out.context = online_context;
    return out;
  }
  // The report keeps an empty source and no reason here. The functions below dereference
  // server_endpoint without asking again and depend on this return.
  if (local_server && !target.server_endpoint) {
    out.context = unknown_local_context;
    return out;
  }
  auto clients = net::build_http_client_pair(target.net_mode);
  if (!clients) {
    // Nothing can be asked: the same outcome as servers that do not answer.
    LOG_WARN(llm_runtime_log, "No HTTP client for the local runtime check: {}", net::debug_net_error(clients.error()));
    out.context = unknown_local_context;
    out.report.reason = "unknown";
    return out;
  }
  if (target.provider == LlmProvider::Ollama) prepare_ollama(*clients, target, wanted, out);
  else prepare_lmstudio(*clients, target, wanted, out);
  return out;
}

std::size_t unload_lmstudio_model(const net::NetModeHandle& mode, LoadedLocalModels& loaded,
                                  std::chrono::steady_clock::duration min_idle) {
  // A copy of the idle entries, which is why the loop can take entries out of the table while it
  // runs.
  auto idle = loaded.idle_for(min_idle);
  if (idle.empty()) return 0;
  // A failure here does not end the function: the loop still logs and forgets each entry.
  auto clients = net::build_http_client_pair(mode);
  std::size_t unloaded = 0;
  for (const auto& entry : idle) {
    if (!clients) {
      LOG_WARN(llm_runtime_log, "LM Studio unload failed: {}", net::debug_net_error(clients.error()));
    } else {
      auto request = net::prepare_post(*clients, entry.server + "/api/v1/models/unload");
      request.json(Json{{"instance_id", entry.instance_id}}).timeout(unload_limit);
      auto response = net::send_http_request(std::move(request));
      if (!response) {
        LOG_WARN(llm_runtime_log, "LM Studio unload failed: {}", net::debug_net_error(response.error()));
      } else if (response->success() || response->status() == 404) {
        LOG_INFO(llm_runtime_log, "Unloaded LM Studio model Mirola had loaded");
        ++unloaded;
      } else {
        LOG_WARN(llm_runtime_log, "LM Studio unload returned {}", net::status_text(response->status()));
      }
    }
    // A failed unload is not tried again: the entry goes whatever the answer.
    loaded.forget(entry.server, entry.instance_id);
  }
  return unloaded;
}

}  // namespace tovrinax::summary
