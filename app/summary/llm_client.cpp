#include "summary/llm_client.hpp"

#include "core/log.hpp"
#include "net/net_mode.hpp"
#include "net/url.hpp"
#include "records/text_basics.hpp"
#include "summary/json_members.hpp"
#include "summary/llm_runtime.hpp"
#include "summary/llm_stream.hpp"
#include "summary/summary_engine/client.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <algorithm>

namespace tovrinax::summary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view llm_client_log = "app_lib::summary::llm_client";
// No attempt waits longer than this for the first response, and no Anthropic request lasts longer.
constexpr std::chrono::milliseconds max_single_wait = 600s;
constexpr int max_compatibility_retries = 2;
// A streamed answer can hold no more than the model may write: its token limit, at a generous
// kilobyte a token, for the event that carries each token (llama.cpp's server wraps every one in an
// envelope of about 250 bytes that names the model, as its file's path when it has no alias), and
// never more than a context larger than any the providers offer today, at 256 bytes a token. A
// server that sends more is stopped there, not stored.
constexpr std::uint64_t stream_bytes_per_token = 1024;
constexpr std::uint64_t largest_stream_bytes = std::uint64_t{262144} * 256;

std::uint64_t stream_limit_bytes(std::optional<std::uint32_t> max_tokens) {
  if (!max_tokens || *max_tokens == 0) return largest_stream_bytes;
  return std::min<std::uint64_t>(std::uint64_t{*max_tokens} * stream_bytes_per_token, largest_stream_bytes);
}

std::unexpected<std::string> cancelled() { return std::unexpected(std::string(chat_cancelled_text)); }

bool is_cancelled(const std::optional<std::stop_token>& cancel) { return cancel && cancel->stop_requested(); }

// Limits are told in whole seconds; a wait computed from a deadline is a hair short of them.
std::uint64_t whole_seconds(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::round<std::chrono::seconds>(duration).count()));
}

std::chrono::milliseconds until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, 0ms);
}

net::NetRequest prepare_chat_post(const ChatRequestArgs& args, const ProviderRequest& target, const Json& body) {
  auto request = net::prepare_post(args.http_clients ? *args.http_clients : net::default_http_client(args.net_mode), target.url);
  for (const auto& [name, value] : target.headers) request.header(name, value);
  request.body(write_json(body));
  if (args.cancel) request.cancel_with(*args.cancel);
  return request;
}

// The text of a refused request; false when the caller cancelled while it was read.
std::expected<std::string, std::string> error_detail(net::NetResponse response, const ChatRequestArgs& args) {
  auto text = net::read_reply_text_cancellable(std::move(response), args.cancel);
  if (text) return std::move(*text);
  if (text.error().kind == net::NetErrorKind::cancelled || is_cancelled(args.cancel)) return cancelled();
  return net::logged_net_failure(args.language, llm_client_log, "Failed to read LLM error response body", text.error());
}

// A request that could not be sent, in the user's words. A refusal from this computer means that
// the model server there is not running: the user is told to start it (Ollama and LM Studio by
// name, any other server by its address) or to choose another model, where the refusal's own
// sentence sends them to their internet connection, a firewall or a proxy. The kind stays
// "refused" for the pages.
std::string send_failure(const ChatRequestArgs& args, const ProviderRequest& target, const net::NetError& error) {
  auto text = net::logged_net_failure(args.language, llm_client_log, "Failed to send request to LLM", error);
  if (error.kind != net::NetErrorKind::http || error.told != FailureKind::refused) return text;
  auto url = net::parse_url(target.url);
  if (!url || net::host_reach(url->host) != net::HostReach::this_computer) return text;
  if (args.provider == LlmProvider::Ollama || args.provider == LlmProvider::LmStudio)
    return failure_text_with(FailureKind::refused,
                             lookup_message(args.language, "llm.localServerDown",
                                            {{"name", std::string(provider_display_name(args.provider))}}));
  return failure_text_with(FailureKind::refused, lookup_message(args.language, "llm.localAddressDown",
                                                                {{"address", net::url_origin_for_log(target.url)}}));
}

// A llama.cpp server's refusal of a prompt longer than its context: a 400 whose error has the type
// "exceed_context_size_error" and counts the prompt ("n_prompt_tokens") and the context ("n_ctx").
std::optional<PromptOverflow> read_context_exceeded(int status, std::string_view body) {
  if (status != 400) return std::nullopt;
  Json parsed;
  try {
    parsed = parse_json(body);
  } catch (const RecordError&) {
    return std::nullopt;
  }
  auto error = parsed.is_object() ? parsed.find("error") : parsed.end();
  if (!parsed.is_object() || error == parsed.end() || !error->is_object()) return std::nullopt;
  if (text_member(*error, "type") != std::optional<std::string>("exceed_context_size_error")) return std::nullopt;
  auto tokens = whole_number(*error, "n_prompt_tokens");
  auto context = whole_number(*error, "n_ctx");
  if (!tokens || !context || *context == 0) return std::nullopt;
  return PromptOverflow{*tokens, *context};
}

// The message a JSON error body holds: "error.message" (OpenAI, Anthropic, OpenRouter, Groq; in a
// one-element list as Google's compatible end point sends it), "error" as text (Ollama), "message"
// or "detail" (vLLM and other servers).
std::optional<std::string> json_error_message(std::string_view body) {
  Json parsed;
  try {
    parsed = parse_json(body);
  } catch (const RecordError&) {
    return std::nullopt;
  }
  if (parsed.is_array() && parsed.size() == 1) parsed = Json(parsed[0]);
  if (!parsed.is_object()) return std::nullopt;
  if (auto error = parsed.find("error"); error != parsed.end() && error->is_object())
    if (auto message = text_member(*error, "message")) return message;
  for (const char* key : {"error", "message", "detail"})
    if (auto message = text_member(parsed, key)) return message;
  return std::nullopt;
}

// The provider's own words in a refusal's body, on one line and cut to a sentence's length: a JSON
// error's message, or the body's text. An HTML page (a proxy's or a gateway's "502 Bad Gateway")
// says nothing to the user that the status does not, and gives nothing.
constexpr std::size_t provider_words_bytes = 300;
std::string provider_words(std::string_view body) {
  auto text = trim_whitespace(body);
  if (text.empty() || text.front() == '<') return {};
  auto message = json_error_message(text);
  std::string said;
  for (char c : message ? std::string_view(*message) : text) {
    bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!space) said.push_back(c);
    else if (!said.empty() && said.back() != ' ') said.push_back(' ');
  }
  if (!said.empty() && said.back() == ' ') said.pop_back();
  if (said.size() <= provider_words_bytes) return said;
  auto cut = provider_words_bytes;
  while (cut > 0 && (static_cast<unsigned char>(said[cut]) & 0xC0) == 0x80) --cut;
  said.resize(cut);
  if (!said.empty() && said.back() == ' ') said.pop_back();
  return said + "…";
}

// A 404 whose words speak of a model: the server has no model of the name asked for (Ollama's
// "model \"x\" not found, try pulling it first", OpenAI's and Groq's "The model `x` does not
// exist", Anthropic's "model: x"). Another 404 (an address with nothing behind it) says no such thing.
bool names_missing_model(int status, std::string_view words) {
  return status == 404 && ascii_lowercase(words).find("model") != std::string::npos;
}

// A provider's refusal in the user's words, with the next step its status points to, and the
// provider's own words after it; the status travels as the failure's figure ("serverError:429|…").
std::string final_failure(InterfaceLanguage language, LlmProvider provider, const std::string& model, int status,
                          const std::string& detail) {
  LOG_WARN(llm_client_log, "{}", format_llm_request_failure(provider, status, detail.size()));
  auto said = provider_words(detail);
  auto key = status == 401 || status == 403      ? "llm.refusedKey"
             : status == 429                     ? "llm.refusedBusy"
             : names_missing_model(status, said) ? "llm.refusedModel"
                                                 : "llm.refused";
  auto sentence = lookup_message(language, key, {{"status", std::to_string(status)}}, {{"model", model}});
  if (!said.empty()) sentence = with_detail(language, sentence, said);
  return failure_text_with(FailureKind::server_error, sentence, std::to_string(status));
}

// A reply of the provider's that is not a model's answer (a web page or a proxy's page in its place,
// JSON of another shape, no answer in it): the user is told in their words where to look, the cause
// goes to the log.
std::string unreadable_answer(InterfaceLanguage language, std::string_view what, std::string_view cause) {
  if (cause.empty()) LOG_WARN(llm_client_log, "{}", what);
  else LOG_WARN(llm_client_log, "{}: {}", what, cause);
  return failure_text_with(FailureKind::server_error, lookup_message(language, "llm.unreadableAnswer"));
}

// A token count no smaller than the usual estimate (0.3 a Latin letter, 0.7 a Chinese character,
// and a tenth more): a third of the text's bytes, and a tenth more.
std::uint64_t generous_token_count(std::string_view text) { return (text.size() * 11 + 29) / 30; }

std::expected<ChatAnswer, std::string> run_builtin(const ChatRequestArgs& args) {
  if (!args.app_data_dir) return std::unexpected(std::string("app_data_dir is required for BuiltInAI provider"));
  // A request outside a summary (a title, tags, a question) gets a context planned for its own
  // length, as a summary does, not the model's full one: at that size the cache alone can outgrow
  // a computer without a graphics card.
  auto settings = args.builtin_settings;
  if (!settings)
    if (auto planned = plan_builtin_runtime(
            {.model = args.model,
             .token_estimate = generous_token_count(args.system_prompt) + generous_token_count(args.user_prompt) +
                               args.max_tokens.value_or(0),
             .app_data_dir = args.app_data_dir,
             .files = args.model_files.get(),
             .helper = args.helper.get(),
             .memory = args.machine_memory.get(),
             // Without a usable speed-up pack the helper runs on the processor, whatever cards
             // the computer has (and a question of the live assistant does not wait for
             // nvidia-smi then).
             .gpu_pack = args.gpu_pack.get()}))
      settings = std::move(planned->settings);
  auto text = run_builtin_generation({.model = args.model,
                                      .system_prompt = args.system_prompt,
                                      .user_prompt = args.user_prompt,
                                      .cancel = args.cancel,
                                      .app_data_dir = *args.app_data_dir,
                                      .max_tokens = args.max_tokens,
                                      .gpu_pack = args.gpu_pack,
                                      .recording = args.recording,
                                      .helper = args.helper,
                                      .model_files = args.model_files,
                                      .settings = settings,
                                      .language = args.language,
                                      .on_wait = args.on_wait});
  if (!text) return std::unexpected(std::move(text.error()));
  auto stripped = strip_think_blocks(text->text);
  return ChatAnswer{std::move(stripped.text), stripped.removed, text->cut_off};
}

std::expected<ChatAnswer, std::string> run_claude(const ChatRequestArgs& args, const ProviderRequest& target) {
  auto limit = std::min(args.total_timeout, max_single_wait);
  LOG_INFO(llm_client_log, "🐞 LLM Request to Claude: model={}", args.model);
  auto request = prepare_chat_post(args, target, build_claude_body(args.model, args.system_prompt, args.user_prompt));
  request.timeout(limit);
  auto response = net::send_http_request(std::move(request));
  if (is_cancelled(args.cancel)) return cancelled();
  if (!response) {
    if (response.error().is_timeout())
      return std::unexpected(build_llm_timeout_error(args.language, LlmTimeoutKind::total, whole_seconds(limit), 0, 0));
    return std::unexpected(net::logged_net_failure(args.language, llm_client_log, "Failed to send request to LLM", response.error()));
  }
  if (!response->success()) {
    int status = response->status();
    auto detail = error_detail(std::move(*response), args);
    if (!detail) return std::unexpected(std::move(detail.error()));
    return std::unexpected(final_failure(args.language, LlmProvider::Claude, args.model, status, *detail));
  }
  auto reply = net::read_json_body_as<ClaudeChatResponse>(std::move(*response));
  if (is_cancelled(args.cancel)) return cancelled();
  if (!reply && reply.error().failure == net::HttpFailure::decode)
    return std::unexpected(unreadable_answer(args.language, "Failed to parse LLM response", net::debug_net_error(reply.error())));
  if (!reply) return std::unexpected(net::logged_net_failure(args.language, llm_client_log, "Failed to parse LLM response", reply.error()));
  LOG_INFO(llm_client_log, "🐞 LLM Response received from Claude");
  auto answer = extract_claude_text(*reply);
  if (!answer) return std::unexpected(unreadable_answer(args.language, "No text content in LLM response", {}));
  return std::move(*answer);
}

bool holds_thinking_switch(const Json& body) {
  return body.contains("reasoning_effort") || body.contains("chat_template_kwargs");
}

std::expected<ChatAnswer, std::string> run_chat_completions(const ChatRequestArgs& args, const ProviderRequest& target) {
  const auto deadline = Clock::now() + args.total_timeout;
  Json body = build_chat_body({.provider = args.provider,
                               .model = args.model,
                               .system_prompt = args.system_prompt,
                               .user_prompt = args.user_prompt,
                               .max_tokens = args.max_tokens,
                               .temperature = args.temperature,
                               .top_p = args.top_p,
                               .allow_thinking = args.allow_thinking});
  body["stream"] = true;
  const auto display = provider_display_name(args.provider);
  LOG_INFO(llm_client_log, "🐞 LLM Request to {}: model={}, stream=true, thinking={}", display, args.model,
           args.allow_thinking ? "Allow" : "Off");

  for (int attempts = 0;; ++attempts) {
    auto first_wait = std::min(until(deadline), max_single_wait);
    auto request = prepare_chat_post(args, target, body);
    request.answer_within(first_wait);
    auto response = net::send_http_request(std::move(request));
    if (is_cancelled(args.cancel)) return cancelled();
    if (!response) {
      const auto& error = response.error();
      if (error.failure == net::HttpFailure::wait || error.is_timeout())
        return std::unexpected(build_llm_timeout_error(args.language, LlmTimeoutKind::first, whole_seconds(first_wait), 0, 0));
      return std::unexpected(send_failure(args, target, error));
    }
    if (response->success()) {
      response->limit_body(stream_limit_bytes(args.max_tokens));
      auto answer = read_streamed_reply(std::move(*response), args, deadline);
      if (answer) LOG_INFO(llm_client_log, "🐞 LLM Response received from {}", display);
      return answer;
    }

    int status = response->status();
    auto detail = error_detail(std::move(*response), args);
    if (!detail) return std::unexpected(std::move(detail.error()));
    if (attempts < max_compatibility_retries) {
      if (!body.is_object()) return std::unexpected(std::string("Failed to prepare LLM compatibility retry"));
      if (holds_thinking_switch(body) && detect_thinking_rejected(status, *detail)) {
        LOG_WARN(llm_client_log, "{} rejected the thinking switch; retrying once without it", display);
        body.erase("reasoning_effort");
        body.erase("chat_template_kwargs");
        continue;
      }
      auto stream = body.find("stream");
      if (stream != body.end() && *stream == true && detect_stream_rejected(status, *detail)) {
        LOG_WARN(llm_client_log, "{} rejected streaming; retrying once without it", display);
        *stream = false;
        continue;
      }
    }
    // The server counted the prompt against its context: said as the model's limit, with the
    // figures by which a summary cuts its sections and a question takes fewer excerpts.
    if (auto exceeded = read_context_exceeded(status, *detail)) {
      LOG_WARN(llm_client_log, "{}; the prompt of {} tokens exceeds the server's context of {}",
               format_llm_request_failure(args.provider, status, detail->size()), exceeded->prompt_tokens, exceeded->context);
      return std::unexpected(prompt_too_long_failure(args.language, exceeded->prompt_tokens, exceeded->context));
    }
    return std::unexpected(final_failure(args.language, args.provider, args.model, status, *detail));
  }
}

// The content type says "text/event-stream" (a header of visible ASCII only counts).
bool announces_event_stream(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  for (unsigned char c : *content_type)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return ascii_lowercase(*content_type).find("text/event-stream") != std::string::npos;
}

// A body sent under another content type that starts like an event stream ("data:" or a comment).
bool looks_like_event_stream(std::string_view raw) {
  auto first = raw.find_first_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return false;
  return raw[first] == ':' || raw.substr(first, 5) == "data:";
}

struct StreamReader {
  const std::function<void(const std::string&)>& on_delta;
  ChatStreamState state;  // told its language by the reader's maker
  std::string events;
  bool done = false;

  // Handles the data of one event; an error text ends the reading.
  std::optional<std::string> handle(std::string_view payload) {
    if (trim_whitespace(payload) == "[DONE]") {
      done = true;
      return std::nullopt;
    }
    auto visible = parse_stream_chunk(state, payload);
    if (!visible) return std::move(visible.error());
    if (*visible && on_delta) on_delta(**visible);
    return std::nullopt;
  }

  std::optional<std::string> feed(std::string_view bytes) {
    for (auto& payload : split_sse_events(events, bytes)) {
      if (auto error = handle(payload)) return error;
      if (done) break;
    }
    return std::nullopt;
  }
};

}  // namespace

std::expected<ChatAnswer, std::string> read_streamed_reply(net::NetResponse response, const ChatRequestArgs& args,
                                                           Clock::time_point deadline) {
  const auto idle_timeout = args.idle_timeout;
  const auto& cancel = args.cancel;
  const auto& on_delta = args.on_delta;
  bool sse_mode = announces_event_stream(response.header("content-type"));
  const auto reading_began = Clock::now();
  StreamReader reader{on_delta, {.language = args.language}};
  std::string raw;

  auto total_timeout = [&] {
    auto progress = stream_progress(reader.state);
    return std::unexpected(build_llm_timeout_error(
        args.language, LlmTimeoutKind::total,
        whole_seconds(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - reading_began)),
        progress.answer_chars, progress.reasoning_chars));
  };
  while (!reader.done) {
    if (is_cancelled(cancel)) return cancelled();
    auto left = until(deadline);
    if (left <= 0ms) return total_timeout();
    bool deadline_first = left < idle_timeout;
    auto chunk = net::read_body_chunk(response, deadline_first ? left : idle_timeout);
    if (is_cancelled(cancel)) return cancelled();
    if (!chunk) {
      if (chunk.error().failure == net::HttpFailure::too_large) {
        LOG_WARN(llm_client_log, "The model's answer is longer than the request allows: {}", net::debug_net_error(chunk.error()));
        return std::unexpected(lookup_message(args.language, "llm.answerTooLong"));
      }
      if (chunk.error().failure != net::HttpFailure::wait)
        return std::unexpected(net::logged_net_failure(args.language, llm_client_log,
                                                       "The connection dropped while reading the LLM response", chunk.error()));
      if (deadline_first) return total_timeout();
      auto progress = stream_progress(reader.state);
      return std::unexpected(build_llm_timeout_error(args.language, LlmTimeoutKind::idle, whole_seconds(idle_timeout),
                                                     progress.answer_chars, progress.reasoning_chars));
    }
    if (!*chunk) break;  // the end of the body
    const std::string& bytes = **chunk;
    if (sse_mode) {
      if (auto error = reader.feed(bytes)) return std::unexpected(std::move(*error));
      continue;
    }
    raw += bytes;
    // A single JSON answer is held whole, so it gets the limit of every whole-body read.
    if (raw.size() > net::max_whole_body_bytes && !looks_like_event_stream(raw)) {
      LOG_WARN(llm_client_log, "The model's answer is longer than the request allows: more than {} bytes",
               net::max_whole_body_bytes);
      return std::unexpected(lookup_message(args.language, "llm.answerTooLong"));
    }
    if (looks_like_event_stream(raw)) {
      sse_mode = true;
      if (auto error = reader.feed(std::exchange(raw, {}))) return std::unexpected(std::move(*error));
    }
  }

  if (!sse_mode) {
    ChatResponse reply;
    try {
      reply = read_json<ChatResponse>(raw);
    } catch (const RecordError& error) {
      return std::unexpected(unreadable_answer(args.language, "Failed to parse LLM response", error.what()));
    }
    auto answer = extract_chat_completion_text(reply);
    if (!answer) return std::unexpected(unreadable_answer(args.language, answer.error(), {}));
    return answer;
  }
  if (!reader.done) {
    if (auto last = flush_sse_buffer(reader.events))
      if (auto error = reader.handle(*last)) return std::unexpected(std::move(*error));
  }
  // Events that end with neither their end marker nor a finish reason were cut off (the server or
  // the connection went away mid-answer): what came is not the whole answer.
  if (!reader.done && !reader.state.finish_reason) {
    LOG_WARN(llm_client_log, "The model's answer ended without its end marker or a finish reason, after {} characters",
             reader.state.raw_content.size());
    return std::unexpected(failure_text(args.language, FailureKind::connection_lost));
  }
  auto finished = finish_stream_answer(reader.state);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (finished->held_back && on_delta) on_delta(*finished->held_back);
  return ChatAnswer{std::move(finished->answer), finished->had_reasoning, reader.state.finish_reason == "length"};
}

std::string mask_api_key(std::string text, std::string_view key) {
  // A key this short would match ordinary words; no provider issues one.
  if (key.size() < 8) return text;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + masked_key_text.size()))
    text.replace(at, key.size(), masked_key_text);
  return text;
}

namespace {

std::expected<ChatAnswer, std::string> run_chat_request_unmasked(const ChatRequestArgs& args, std::string_view key) {
  if (is_cancelled(args.cancel)) return cancelled();
  if (args.provider == LlmProvider::Ollama && is_cloud_model_name(args.model) && !net::read_net_mode(args.net_mode))
    return std::unexpected(net::net_offline_text(args.language));
  if (args.provider == LlmProvider::BuiltInAI) return run_builtin(args);
  // A key with a line break inside (two lines pasted) cannot travel in a header: the user is told
  // to copy it again, where the header's own refusal would say nothing they can act on.
  if (std::any_of(key.begin(), key.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }))
    return std::unexpected(lookup_message(args.language, "llm.keyUnusable"));
  auto target = build_provider_request(args.provider, key, args.ollama_base_url, args.custom_endpoint);
  if (!target) return std::unexpected(std::move(target.error()));
  if (args.provider == LlmProvider::Claude) return run_claude(args, *target);
  return run_chat_completions(args, *target);
}

}  // namespace

// A key pasted with a space, a tab or a line break around it is sent as the key itself, as the
// model lists read it. A server that repeats the key it was sent in its error (some proxies and
// custom servers do) must not put it in a stored summary error or on the screen.
std::expected<ChatAnswer, std::string> run_chat_request(const ChatRequestArgs& args) {
  auto key = trim_whitespace(args.api_key);
  auto answer = run_chat_request_unmasked(args, key);
  if (!answer) return std::unexpected(mask_api_key(std::move(answer.error()), key));
  return answer;
}

}  // namespace tovrinax::summary
