/*
 * Lists, pulls and deletes models over an Ollama server's HTTP interface and registers these as
 * commands, run as blocking work. A listing gives the server one shared deadline for its attempts
 * and, for an address on this computer, may then fall back to the `ollama list` program. A pull is
 * wrapped by pull_ollama_model, which watches the online switch, around pull_ollama_stream, which
 * reads the answer line by line and sends events. Running pulls are tracked by name in one set in
 * the App's state. While a name is in that set, another pull of the same model is refused.
 */
#include "providers/ollama/ollama.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "text/failure.hpp"
#include "net/offline.hpp"
#include "net/url.hpp"
#include "platform/process.hpp"
#include "providers/ollama/metadata.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

namespace tovrinax::ollama {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Covers a whole listing from get_ollama_models: the attempts, the pauses between them and the
// reading of the answer. The timeout text in ollama_error_text says "5 seconds" in words, so the
// two have to change together.
constexpr std::chrono::seconds list_budget{5};
// Entry i is the wait after attempt i. Two entries serve three attempts, since nothing follows the
// last one.
constexpr std::array<std::chrono::milliseconds, 2> pauses_between_attempts{300ms, 600ms};
constexpr std::chrono::seconds pull_limit{600};
constexpr std::chrono::seconds delete_limit{30};

// One entry of the "/api/tags" answer. In the list built from it, `model` becomes OllamaModel::id
// and `size`, a count of bytes, becomes readable text.
struct OllamaApiModel {
  std::string name;
  std::string model;
  std::string modified_at;
  std::uint64_t size = 0;
};

struct OllamaApiResponse {
  std::vector<OllamaApiModel> models;
};

constexpr auto record_layout(std::type_identity<OllamaApiModel>) {
  return record<OllamaApiModel>("OllamaApiModel", field<&OllamaApiModel::name>("name"),
                                field<&OllamaApiModel::model>("model"),
                                field<&OllamaApiModel::modified_at>("modified_at"), field<&OllamaApiModel::size>("size"));
}

constexpr auto record_layout(std::type_identity<OllamaApiResponse>) {
  return record<OllamaApiResponse>("OllamaApiResponse", field<&OllamaApiResponse::models>("models"));
}

// Paths such as "/api/tags" are appended to this directly, so an endpoint is expected without a
// slash at its end.
std::string base_of(const std::optional<std::string>& endpoint) {
  return endpoint ? *endpoint : std::string(default_ollama_base);
}

// Decides two things: whether a refused connection is logged quietly as normal, and whether the
// command-line program's list may stand in for the server's. A missing or empty endpoint counts as
// this computer.
bool names_this_computer(const std::optional<std::string>& endpoint) {
  if (!endpoint || endpoint->empty()) return true;
  for (std::string_view marker : {"localhost", "127.0.0.1", "::1"})
    if (endpoint->find(marker) != std::string::npos) return true;
  return false;
}

// ---- the pulls running now -------------------------------------------------------------------

// The names the App's pulls run for now.
struct OllamaPulls {
  // Guards `names`: shared for lookups, exclusive for changes, because pulls and the running check
  // can come from different threads.
  std::shared_mutex mutex;
  // A name enters before the request is prepared and leaves when its pull ends, whether in
  // success, failure or a switch to offline.
  std::set<std::string> names;
};

// The shared pointer lets a task spawned by a pull keep the set alive after the pull itself has
// returned.
std::shared_ptr<OllamaPulls> pulls_of(App& app) { return app.state().get_or_make<OllamaPulls>(); }

// Erasing a name that is no longer there does nothing, so overlapping exit paths may each call
// this.
void forget_download(OllamaPulls& pulls, const std::string& name) {
  std::unique_lock lock(pulls.mutex);
  pulls.names.erase(name);
}

void emit_error(App& app, const std::string& name, const std::string& error) {
  app.events().emit<"ollama-model-download-error">(ModelFailure{name, error});
}

// "completed" and "total" count only as whole numbers of 0 or more.
std::optional<std::uint64_t> count_of(const Json& line, const char* key) {
  // A missing key, a string, a fraction such as 1.5 and a negative such as -3 all give nullopt,
  // and the caller then reports no progress for that line.
  auto found = line.find(key);
  if (found == line.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

// Kinds with a fixed text ignore `detail`. The wording matters beyond display: list_ollama_models
// searches the finished text for "Invalid endpoint" and "404" to decide whether another attempt is
// worthwhile.
std::string ollama_error_text(OllamaErrorKind kind, std::string_view detail) {
  switch (kind) {
    case OllamaErrorKind::timeout:
      return "Request timed out after 5 seconds. Please check if the Ollama server is running.";
    case OllamaErrorKind::network:
      return fmt::format("Network error: {}. Please check your connection and endpoint URL.", detail);
    case OllamaErrorKind::invalid_endpoint:
      return fmt::format("Invalid endpoint: {}. Please check the URL format.", detail);
    case OllamaErrorKind::server:
      return fmt::format("Ollama server error: {}", detail);
    case OllamaErrorKind::no_models:
      return "No models found on the Ollama server. Please pull models using 'ollama pull <model>'.";
    case OllamaErrorKind::parse:
      return fmt::format("Failed to parse server response: {}", detail);
  }
  return {};
}

// Units step by 1024, not 1000: 4700000000 bytes divided by 1073741824 is about 4.377 and prints
// as "4.4 GB". Below 1024 the exact count is printed without a decimal.
std::string format_model_size(std::int64_t bytes) {
  const double n = static_cast<double>(bytes);
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{:.1f} KB", n / 1024.0);
  if (bytes < 1073741824) return fmt::format("{:.1f} MB", n / 1048576.0);
  return fmt::format("{:.1f} GB", n / 1073741824.0);
}

// Tries the server up to three times and returns at the first readable answer. With timed_out set,
// the error text is that of the last finished attempt and is empty if none finished;
// get_ollama_models therefore checks the flag first and uses its own text.
ServerModelList list_ollama_models(InterfaceLanguage language, const net::NetModeHandle& mode,
                                   const std::optional<std::string>& endpoint, Clock::time_point deadline) {
  const std::string base = base_of(endpoint);
  std::string last_error;
  // Worked out afresh at each call, so time spent in earlier attempts and pauses is already taken
  // off.
  auto budget_left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (budget_left() <= 0ms) return {std::unexpected(last_error), true};
    std::optional<std::string> error;
    bool too_large = false;
    auto clients = net::default_http_client(mode);
    auto request = net::prepare_get(clients, base + "/api/tags");
    // Each attempt may use all the time that remains, not a third of it. A server that accepts the
    // connection but stays silent can thus use up the budget in the first attempt.
    request.timeout(budget_left());
    auto response = net::send_http_request(std::move(request));
    if (!response) {
      // A timeout counts as the deadline passing only when the budget is really gone. One that
      // comes earlier is treated like any other failure and tried again.
      if (response.error().is_timeout() && budget_left() <= 0ms) return {std::unexpected(last_error), true};
      if (response.error().is_connect() && names_this_computer(endpoint)) {
        // Nothing listens on this computer: the usual state for a user who runs no Ollama, whose
        // pages still look whether one is there. No warning for it.
        LOG_INFO(ollama_log_target, "No Ollama server runs at {}: {}", base, net::debug_net_error(response.error()));
        error = net::net_failure_text(language, response.error());
      } else {
        error = net::logged_net_failure(language, ollama_log_target, fmt::format("Ollama at {} did not answer", base),
                                        response.error());
      }
    } else if (!response->success()) {
      error = ollama_error_text(OllamaErrorKind::server,
                                fmt::format("HTTP {}: Server returned an error", net::status_text(response->status())));
    } else {
      auto answer = net::read_json_body_as<OllamaApiResponse>(std::move(*response));
      // The budget can also run out while the body is being read. This has to come before the
      // parse branch, or a slow answer would be reported as an unreadable one.
      if (!answer && answer.error().is_timeout() && budget_left() <= 0ms) return {std::unexpected(last_error), true};
      if (!answer) {
        too_large = answer.error().failure == net::HttpFailure::too_large;
        error = ollama_error_text(OllamaErrorKind::parse, net::display_net_error(language, answer.error()));
      } else {
        std::vector<OllamaModel> models;
        for (const auto& entry : answer->models)
          models.push_back({entry.name, entry.model, format_model_size(static_cast<std::int64_t>(entry.size)),
                            entry.modified_at});
        return {std::move(models), false};
      }
    }
    last_error = *error;
    // A wrong address, a server without this interface or an answer past the size limit will not
    // answer differently next time.
    if (last_error.find("Invalid endpoint") != std::string::npos || last_error.find("404") != std::string::npos ||
        too_large)
      return {std::unexpected(last_error), false};
    // The pause is cut to the time left. With 200 ms remaining after the first attempt, the 300 ms
    // pause becomes 200 ms, and the check at the top of the loop then reports the timeout.
    if (attempt < pauses_between_attempts.size()) {
      auto pause = std::min<std::chrono::milliseconds>(pauses_between_attempts[attempt], std::max(budget_left(), 0ms));
      std::this_thread::sleep_for(pause);
    }
  }
  // A failure of a kind the user is told about says so itself; the tries are the log's business.
  if (read_failure_text(last_error)) return {std::unexpected(last_error), false};
  // Three attempts are one try and two retries, hence the fixed 2. It has to follow the attempt
  // count in the loop.
  return {std::unexpected(fmt::format("Failed after {} retries: {}", 2, last_error)), false};
}

// Splits each row at runs of blanks, so column widths do not matter. A row "llama3:latest a1b2c3
// 4.7 GB 2 weeks ago" gives seven fields: the name, the id, "4.7 GB" from the third and fourth,
// and "2 weeks ago" from the rest.
std::vector<OllamaModel> parse_ollama_list_table(std::string_view printed) {
  std::vector<OllamaModel> models;
  std::string text = utf8_lossy(printed);
  std::size_t start = 0;
  bool header = true;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A last line without a line break is still read; `start` then moves to the end of the text
    // and stops the loop.
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.pop_back();
    // The first line is dropped whatever it holds, as it carries the column titles.
    if (std::exchange(header, false)) continue;
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      at = line.find_first_not_of(" \t\v\f\r", at);
      if (at == std::string::npos) break;
      auto stop = line.find_first_of(" \t\v\f\r", at);
      fields.push_back(line.substr(at, stop == std::string::npos ? std::string::npos : stop - at));
      at = stop == std::string::npos ? line.size() : stop;
    }
    // Name, id, size number and size unit are required, so blank and shorter lines are skipped.
    // The modified text may be missing and is then empty.
    if (fields.size() < 4) continue;
    std::string modified;
    for (std::size_t i = 4; i < fields.size(); ++i) modified += (i > 4 ? " " : "") + fields[i];
    models.push_back({fields[0], fields[1], fields[2] + " " + fields[3], modified});
  }
  return models;
}

// Fails in three ways: the program cannot be run, it ends with a failure status (its error output
// becomes the detail), or its table has no rows. Success therefore means at least one model.
std::expected<std::vector<OllamaModel>, std::string> list_ollama_models_cli() {
  auto run = platform::run_program_on_path("ollama", {"list"});
  if (!run)
    return std::unexpected(ollama_error_text(OllamaErrorKind::network,
                                             fmt::format("Ollama CLI not found or not in PATH: {}", run.error().message)));
  if (!run->status.success())
    return std::unexpected(ollama_error_text(
        OllamaErrorKind::server, fmt::format("Ollama CLI error: {}", utf8_lossy(run->err))));
  auto models = parse_ollama_list_table(run->out);
  if (models.empty()) return std::unexpected(ollama_error_text(OllamaErrorKind::no_models));
  return models;
}

// The program contacts the address in OLLAMA_HOST by itself, outside the app's own HTTP client, so
// offline mode has to judge that address before the program is run.
bool ollama_cli_allowed(const net::NetModeHandle& mode) {
  if (mode->read().online) return true;
  const char* raw = std::getenv("OLLAMA_HOST");
  if (!raw) return true;
  std::string value(raw);
  if (utf8_lossy(value) != value) return true;
  std::string host(trim_whitespace(value));
  if (host.empty()) return true;
  std::string url = host.find("://") != std::string::npos ? host
                    : host.starts_with(':')                ? "http://127.0.0.1" + host
                                                           : "http://" + host;
  auto parsed = net::parse_url(url);
  // A value that cannot be parsed as a URL counts as not allowed.
  return parsed && net::is_loopback_host(parsed->host);
}

// Only a server failure other than a timeout leads on to the command-line program. A bad scheme, a
// spent budget and an empty list each return their own error at once.
std::expected<std::vector<OllamaModel>, std::string> get_ollama_models(InterfaceLanguage language,
                                                                       const net::NetModeHandle& mode,
                                                                       const std::optional<std::string>& endpoint) {
  if (endpoint && !endpoint->empty() && !endpoint->starts_with("http://") && !endpoint->starts_with("https://"))
    return std::unexpected(
        ollama_error_text(OllamaErrorKind::invalid_endpoint, "URL must start with http:// or https://"));
  auto listed = list_ollama_models(language, mode, endpoint, Clock::now() + list_budget);
  if (listed.timed_out) return std::unexpected(ollama_error_text(OllamaErrorKind::timeout));
  if (listed.models) {
    // list_ollama_models treats an empty list as a success; here it becomes an error, so a
    // successful result holds at least one model.
    if (listed.models->empty()) return std::unexpected(ollama_error_text(OllamaErrorKind::no_models));
    return std::move(*listed.models);
  }
  const std::string& server_error = listed.models.error();
  // For a remote endpoint the program's list would not describe the server that was asked for, so
  // the server's error is returned alone.
  if (!names_this_computer(endpoint) || !ollama_cli_allowed(mode)) return std::unexpected(server_error);
  auto printed = list_ollama_models_cli();
  if (printed) return std::move(*printed);
  // Both failures are kept, the server's first, so the user can see why neither source worked.
  return std::unexpected(server_error + "\n\nAlso tried CLI: " + printed.error());
}

bool is_cloud_model_name(std::string_view name) {
  std::string text = ascii_lowercase(trim_whitespace(name));
  // The path goes first, so that a port in a registry address is not taken for the tag:
  // "host:5000/gpt-oss:120b-cloud" becomes "gpt-oss:120b-cloud", whose tag "120b-cloud" matches.
  if (auto slash = text.rfind('/'); slash != std::string::npos) text = text.substr(slash + 1);
  // With a tag present only the tag decides, so "my-cloud:7b" is not a cloud model, while
  // "my-cloud" without a tag is.
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    auto tag = std::string_view(text).substr(colon + 1);
    return tag == "cloud" || tag.ends_with("-cloud");
  }
  return text.ends_with("-cloud");
}

// ---- pull and delete -------------------------------------------------------------------------

bool is_ollama_download_running(App& app, const std::string& model_name) {
  auto pulls = pulls_of(app);
  std::shared_lock lock(pulls->mutex);
  return pulls->names.contains(model_name);
}

// Runs one pull from request to end of stream on the calling thread. Failures before the server
// answers are only returned; a refusal by status, a broken stream and an error line are also sent
// as events.
std::expected<void, std::string> pull_ollama_stream(App& app, const std::string& name,
                                                    const std::optional<std::string>& endpoint, std::stop_token stop) {
  auto pulls = pulls_of(app);
  {
    std::shared_lock lock(pulls->mutex);
    if (pulls->names.contains(name)) {
      LOG_WARN(ollama_log_target, "Model {} is already being downloaded, ignoring duplicate request", name);
      // Returns without touching the set, because the name there belongs to the pull already
      // running.
      return std::unexpected(fmt::format("Model {} is already being downloaded", name));
    }
  }
  {
    std::unique_lock lock(pulls->mutex);
    pulls->names.insert(name);
    LOG_INFO(ollama_log_target, "Started download tracking for model: {}", name);
  }
  const std::string base = base_of(endpoint);
  const InterfaceLanguage language = interface_language(app);
  // For failures before any answer: frees the name, so the model can be pulled again, and passes
  // the text back.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    forget_download(*pulls, name);
    return std::unexpected(std::move(text));
  };

  auto clients = net::build_http_client_pair(net::net_mode(app));
  if (!clients) return fail(net::logged_net_failure(language, ollama_log_target, "Failed to download model", clients.error()));
  auto request = net::prepare_post(*clients, base + "/api/pull");
  // The stop token comes from run_while_online, so going offline can end a request that is still
  // under way.
  request.json(Json{{"name", name}, {"stream", true}}).timeout(pull_limit).cancel_with(stop);
  auto response = net::send_http_request(std::move(request));
  if (!response) {
    const auto& error = response.error();
    if (error.is_timeout())
      return fail(fmt::format("Download timed out. The model may be large, please try using the Ollama CLI: ollama pull {}", name));
    return fail(net::logged_net_failure(language, ollama_log_target, fmt::format("Ollama at {} did not take the pull", base), error));
  }
  if (!response->success()) {
    // The status is read before the response is moved into read_text_body.
    auto status = net::status_text(response->status());
    auto body = net::read_text_body(std::move(*response)).value_or("Unknown error");
    // The name is freed before the event goes out, so a page that answers the error by pulling
    // again is not refused as a duplicate.
    forget_download(*pulls, name);
    emit_error(app, name, fmt::format("HTTP {}: {}", status, body));
    return std::unexpected(fmt::format("Failed to pull model (HTTP {}): {}", status, body));
  }

  // One JSON object per line; a line is decoded once it is whole, so a character split between
  // two pieces of the stream arrives intact.
  std::uint8_t last_percent = 0;
  net::BodyLines lines(std::move(*response));
  while (auto line = lines.next()) {
    if (!*line) {
      const auto& error = line->error();
      // Abandoned by the switch: the caller that watches it ends the pull.
      if (error.kind != net::NetErrorKind::http) return std::unexpected(net::net_failure_text(language, error));
      auto text = net::logged_net_failure(language, ollama_log_target, "Failed to read stream", error);
      // The task takes the set's pointer and the name by value, as it may run after this function
      // has returned.
      app.runtime().spawn([pulls, name] { forget_download(*pulls, name); });
      emit_error(app, name, text);
      return std::unexpected(text);
    }
    // Bytes that are not valid UTF-8 are replaced rather than ending the pull. Blank lines, lines
    // that are not JSON and JSON that is no object are likewise skipped below.
    std::string decoded = utf8_lossy(**line);
    std::string_view trimmed = trim_whitespace(decoded);
    if (trimmed.empty()) continue;
    Json object;
    try {
      object = parse_json(trimmed);
    } catch (const RecordError&) {
      continue;
    }
    if (!object.is_object()) continue;
    auto completed = count_of(object, "completed");
    auto total = count_of(object, "total");
    // Lines without both counts carry no progress, and a total of 0 would divide by zero.
    if (completed && total && *total != 0) {
      // The clamp keeps the value within what a uint8_t can hold before the cast, which then cuts
      // off the fraction: 1999 of 2000 is 99.95 and is told as 99.
      double percent = std::clamp(static_cast<double>(*completed) / static_cast<double>(*total) * 100.0, 0.0, 255.0);
      auto whole = static_cast<std::uint8_t>(percent);
      // Many lines fall within the same percent, so an event goes out only when the whole number
      // changes. A drop is told too, for instance when a new part starts with its own total.
      if (whole != last_percent) {
        LOG_INFO(ollama_log_target, "Ollama download progress for {}: {}%", name, whole);
        app.events().emit<"ollama-model-download-progress">(ModelProgress{name, whole});
        last_percent = whole;
      }
    }
    // Ollama can report a failure inside a stream that began with a success status, so the status
    // check above is not enough.
    if (auto error = object.find("error"); error != object.end() && error->is_string()) {
      auto text = fmt::format("Ollama error: {}", error->get<std::string>());
      forget_download(*pulls, name);
      emit_error(app, name, text);
      return std::unexpected(text);
    }
  }
  {
    // The name leaves the set before the completion event, so a page that hears it finds
    // is_ollama_download_running false.
    std::unique_lock lock(pulls->mutex);
    pulls->names.erase(name);
    LOG_INFO(ollama_log_target, "Removed {} from downloading set", name);
  }
  app.events().emit<"ollama-model-download-complete">(ModelRef{name});
  LOG_INFO(ollama_log_target, "Ollama model {} downloaded successfully", name);
  return {};
}

// Refuses at once while offline, without an event, and otherwise runs the stream until it ends or
// the app goes offline.
std::expected<void, std::string> pull_ollama_model(App& app, const std::string& name,
                                                   const std::optional<std::string>& endpoint) {
  auto mode = net::net_mode(app);
  if (!mode->read().online) return std::unexpected(failure_text(app, FailureKind::offline));
  auto pulled = net::run_while_online(mode, [&](std::stop_token stop) { return pull_ollama_stream(app, name, endpoint, stop); });
  // No result means the switch to offline cut the pull short. The stream can leave its name in the
  // set in that case, so it is removed here before the page is told.
  if (!pulled) {
    forget_download(*pulls_of(app), name);
    auto text = failure_text(app, FailureKind::offline);
    emit_error(app, name, text);
    return std::unexpected(text);
  }
  return *pulled;
}

// Makes a single attempt and sends no events; the outcome reaches the caller only through the
// result.
std::expected<void, std::string> delete_ollama_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                     const std::string& name, const std::optional<std::string>& endpoint) {
  const std::string base = base_of(endpoint);
  auto clients = net::build_http_client_pair(mode);
  if (!clients) return std::unexpected(net::logged_net_failure(language, ollama_log_target, "Failed to delete model", clients.error()));
  auto request = net::prepare_delete(*clients, base + "/api/delete");
  request.json(Json{{"name", name}}).timeout(delete_limit);
  LOG_INFO(ollama_log_target, "Deleting Ollama model: {}", name);
  auto response = net::send_http_request(std::move(request));
  if (!response) {
    const auto& error = response.error();
    if (error.is_timeout()) return std::unexpected(fmt::format("Delete request timed out for model: {}", name));
    return std::unexpected(
        net::logged_net_failure(language, ollama_log_target, fmt::format("Ollama at {} did not take the delete", base), error));
  }
  if (response->success()) {
    LOG_INFO(ollama_log_target, "Successfully deleted Ollama model: {}", name);
    return {};
  }
  auto status = net::status_text(response->status());
  auto body = net::read_text_body(std::move(*response)).value_or("Unknown error");
  return std::unexpected(fmt::format("Failed to delete model (HTTP {}): {}", status, body));
}

namespace {

// The handlers' work captures their arguments and locals by reference, so it has to be finished by
// the time this returns.
template <class F>
auto blocking(CommandContext& ctx, F&& work) {
  return ctx.app().runtime().run_blocking(std::forward<F>(work));
}

}  // namespace

void register_ollama_commands(CommandTable& table) {
  table.add("get_ollama_models", RunMode::task,
            [](CommandContext& ctx, Arg<"endpoint", std::optional<std::string>> endpoint) {
              return or_fail(blocking(ctx, [&] { return get_ollama_models(interface_language(ctx.app()), net::net_mode(ctx.app()), *endpoint); }));
            });
  table.add("get_ollama_model_context", RunMode::task,
            [](CommandContext& ctx, Arg<"modelName", std::string> name, Arg<"endpoint", std::optional<std::string>> endpoint) {
              // Taken from the App's state, so cached results outlive the single command that
              // fetched them.
              auto cache = ctx.app().state().get_or_make<ModelMetadataCache>();
              return blocking(ctx, [&] { return get_ollama_model_context(net::net_mode(ctx.app()), *name, *endpoint, *cache); });
            });
  table.add("pull_ollama_model", RunMode::task,
            [](CommandContext& ctx, Arg<"modelName", std::string> name, Arg<"endpoint", std::optional<std::string>> endpoint) {
              // Holds the App alive for the length of the pull, which can take minutes.
              auto app = ctx.app().shared_from_this();
              or_fail(blocking(ctx, [&] { return pull_ollama_model(*app, *name, *endpoint); }));
            });
  table.add("delete_ollama_model", RunMode::task,
            [](CommandContext& ctx, Arg<"modelName", std::string> name, Arg<"endpoint", std::optional<std::string>> endpoint) {
              or_fail(blocking(ctx, [&] {
                return delete_ollama_model(interface_language(ctx.app()), net::net_mode(ctx.app()), *name, *endpoint);
              }));
            });
}

}  // namespace tovrinax::ollama
