/*
 * Keeps at most one speech helper process on record and lends its connection to callers. A request
 * first passes through `start_speech_helper`, which reuses the live helper or spawns one and waits
 * for its hello, and then travels over the returned connection without the manager's locks. The
 * child's output comes back through handlers that feed the connection core. `helper_mutex_` guards
 * the record; `exits_mutex_` and `last_use_mutex_` are taken inside it or alone, never before it.
 * A repeating timer stops a helper that has gone unused.
 */
#include "sherpa_engine/sherpa_engine.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovrinax::sherpa {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view sherpa_engine_log = "app_lib::sherpa_engine";

// Request lines go to the child's standard input.
class ChildInput : public HelperInput {
 public:
  explicit ChildInput(std::shared_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
  bool write_line(std::string_view bytes) override {
    std::string line(bytes);
    line += '\n';
    return child_->write(line).has_value();
  }
  void close() override { child_->close_input(); }

 private:
  std::shared_ptr<platform::ChildProcess> child_;
};

bool is_helper_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The helper's standard error is passed through to ours.
void pass_on_stderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

SpeechHelperProcess::SpeechHelperProcess(SpeechHelperProcess&&) noexcept = default;
// Kills the old process before replacing its handle. Without the self-check, assigning a record to
// itself would kill its own process.
SpeechHelperProcess& SpeechHelperProcess::operator=(SpeechHelperProcess&& other) noexcept {
  if (this != &other) {
    if (child) child->kill();
    child = std::move(other.child);
    hello = std::move(other.hello);
    connection = std::move(other.connection);
    exit_expected = other.exit_expected;
  }
  return *this;
}
// Kills explicitly instead of waiting for the last share of `child` to go, because callers can
// keep the connection longer than this record lives.
SpeechHelperProcess::~SpeechHelperProcess() {
  if (child) child->kill();
}

std::vector<fs::path> speech_helper_candidates(const std::optional<std::string>& override_path,
                                               const std::optional<fs::path>& program_folder) {
  std::vector<fs::path> candidates;
  if (override_path && !override_path->empty()) candidates.emplace_back(*override_path);
  if (program_folder) {
    candidates.push_back(*program_folder / "kestrune" / "kestrune");
    candidates.push_back(*program_folder / "resources" / "kestrune" / "kestrune");
  }
  return candidates;
}

std::optional<fs::path> first_existing_helper(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates)
    if (is_helper_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_speech_helper_exe() {
  std::optional<std::string> override_path;
  // A value that is not valid UTF-8 counts as absent.
  if (const char* value = std::getenv(helper_path_variable); value && utf8_lossy(value) == value)
    override_path = value;
  std::optional<fs::path> program_folder;
  if (auto exe = platform::current_exe(); !exe.empty()) program_folder = exe.parent_path();
  return first_existing_helper(speech_helper_candidates(override_path, program_folder));
}

std::shared_ptr<SherpaManager> SherpaManager::create(App& app, SupervisorTimings timings) {
  return create(app.runtime(), app.state().get_or_make<InterfaceLanguageSetting>(), timings);
}

// Hands the manager out in a `shared_ptr`, which the idle watcher depends on: `weak_from_this`
// gives an empty pointer for an object not owned that way.
std::shared_ptr<SherpaManager> SherpaManager::create(Runtime& runtime,
                                                     std::shared_ptr<const InterfaceLanguageSetting> language,
                                                     SupervisorTimings timings) {
  return std::shared_ptr<SherpaManager>(new SherpaManager(runtime, std::move(language), timings));
}

SherpaManager::SherpaManager(Runtime& runtime, std::shared_ptr<const InterfaceLanguageSetting> language,
                             SupervisorTimings timings)
    : runtime_(runtime), language_(std::move(language)), timings_(timings), last_use_(Clock::now()) {}

std::string SherpaManager::text(std::string_view key, const MessagePlaceholders& placeholders) const {
  return lookup_message(language_->get(), key, placeholders);
}

SherpaManager::~SherpaManager() = default;

// `last_use_` has its own mutex, so a caller with a fresh reply does not wait here while a start
// holds `helper_mutex_` through a hello.
void SherpaManager::touch_helper_last_use() {
  std::lock_guard lock(last_use_mutex_);
  last_use_ = Clock::now();
}

std::expected<SpeechHelperProcess, HelperError> SherpaManager::spawn_speech_helper(const fs::path& path) {
  platform::ProcessCommand command;
  command.program = path;
  command.environment.emplace_back("CUDA_VISIBLE_DEVICES", std::string());
  command.working_directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  command.niceness = 10;

  // The handlers hold the core and not the connection. The connection owns the child through
  // `ChildInput`, so a handler holding the connection would close a cycle and keep both alive.
  auto core = new_connection_core();
  platform::ChildHandlers handlers;
  handlers.stdout_line = [core](std::string_view line) { route_helper_line(*core, line); };
  handlers.stderr_line = pass_on_stderr;
  handlers.exited = [core](const platform::ExitStatus&) { end_helper_output(*core); };
  // A diarization result of a long recording is one long line.
  handlers.max_line_bytes = std::size_t(1) << 30;
  auto started = platform::ChildProcess::start(command, std::move(handlers));
  if (!started) return std::unexpected(helper_error("spawn_failed", text("helper.spawnFailed", {{"error", started.error()}})));

  SpeechHelperProcess record;
  record.child = std::shared_ptr<platform::ChildProcess>(std::move(*started));
  record.connection = std::make_shared<HelperConnection>(core, std::make_unique<ChildInput>(record.child));

  // On any failure below, `record` is released and the process ends with it.
  auto outcome = record.connection->call_helper_method_within("hello", Json::object(), timings_.hello_timeout);
  // The outer layer is empty when no answer came in time; the inner one carries the helper's own
  // error, passed on unchanged.
  if (!outcome) return std::unexpected(helper_error("hello_timeout", text("helper.noAnswer")));
  if (!*outcome) return std::unexpected(outcome->error());
  const Json& result = **outcome;
  // Stays 0 when the member is missing, negative or not an integer, so such a helper fails the
  // comparison below and is reported as protocol 0.
  std::uint64_t protocol = 0;
  if (result.is_object()) {
    auto member = result.find("protocol");
    if (member != result.end() && member->is_number_unsigned()) protocol = member->get<std::uint64_t>();
    else if (member != result.end() && member->is_number_integer() && member->get<std::int64_t>() >= 0)
      protocol = static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  auto reported = static_cast<std::uint32_t>(protocol);
  if (reported != expected_helper_protocol)
    return std::unexpected(helper_error(
        "unsupported_version", fmt::format("kestrune protocol {}, app expects {}", reported, expected_helper_protocol)));
  record.hello = result;
  return record;
}

// `helper_mutex_` stays held through the spawn and the hello, so callers that arrive together wait
// and then share one process. Cancelling and reading the pid wait as well.
std::expected<SharedConnection, HelperError> SherpaManager::start_speech_helper() {
  std::lock_guard helper_lock(helper_mutex_);
  if (helper_ && helper_->alive()) {
    touch_helper_last_use();
    return helper_->connection;
  }
  // A helper that died in use is counted here, when the next start notices it, with that moment as
  // its time. An exit expected after a cancel is not counted.
  if (helper_) {
    if (!helper_->exit_expected) {
      std::lock_guard lock(exits_mutex_);
      exits_.push_back(Clock::now());
    }
    helper_.reset();
  }
  // This return comes before the failure count and adds nothing to it, so a missing program keeps
  // being reported as missing.
  auto path = find_speech_helper_exe();
  if (!path) return std::unexpected(helper_error("helper_missing", text("helper.missing")));
  {
    // Entries are appended in time order, so dropping old ones from the front is enough. With the
    // default limits, a failure aged 600 s is dropped and one aged 599 s counts; three allow a
    // start and four refuse it. A refusal adds no entry, so the block lifts as old ones age out.
    std::lock_guard lock(exits_mutex_);
    auto now = Clock::now();
    while (!exits_.empty() && now - exits_.front() >= timings_.crash_window) exits_.pop_front();
    std::size_t recent = 0;
    for (auto when : exits_)
      if (now - when < timings_.crash_window) ++recent;
    if (recent >= timings_.crash_limit)
      return std::unexpected(helper_error("helper_unstable", text("helper.unstable")));
  }
  auto spawned = spawn_speech_helper(*path);
  // A failed spawn or hello leaves nothing in `helper_` for a later start to count, so it is
  // counted at once.
  if (!spawned) {
    std::lock_guard lock(exits_mutex_);
    exits_.push_back(Clock::now());
    return std::unexpected(spawned.error());
  }
  helper_.emplace(std::move(*spawned));
  // `last_use_` may be older than this process; without a fresh time the first idle check could
  // stop a new helper.
  touch_helper_last_use();
  schedule_idle_check();
  return helper_->connection;
}

HelperOutcome SherpaManager::request_speech_helper(std::string_view method, const Json& params) {
  auto connection = TRY(start_speech_helper());
  // The wait runs without `helper_mutex_`, so others can send or cancel meanwhile. Touching again
  // afterwards starts the idle time at the end of a long request.
  auto outcome = connection->call_helper_method(method, params);
  touch_helper_last_use();
  return outcome;
}

std::expected<std::pair<std::string, ReplyReceiver>, HelperError> SherpaManager::submit_speech_helper_job(
    std::string_view method, const Json& params, std::optional<ProgressSender> progress) {
  auto connection = TRY(start_speech_helper());
  touch_helper_last_use();
  return connection->send_helper_request(method, params, std::move(progress));
}

void SherpaManager::cancel_speech_helper_job(std::string_view target_id) {
  std::lock_guard helper_lock(helper_mutex_);
  if (!helper_) return;
  // True means this cancel is expected to end the helper. The flag is set under the mutex under
  // which the next start reads it, so that exit does not count as a crash.
  if (helper_->connection->cancel_helper_job(target_id)) helper_->exit_expected = true;
}

SpeechHelperStatus SherpaManager::ensure_speech_helper() {
  auto path = find_speech_helper_exe();
  if (!path) return {false, std::nullopt, text("helper.notFound"), nullptr};
  auto started = start_speech_helper();
  if (!started)
    return {false, path->string(), started.error().code + ": " + started.error().message, nullptr};
  Json info = nullptr;
  {
    std::lock_guard helper_lock(helper_mutex_);
    if (helper_) info = helper_->hello;
  }
  return {true, path->string(), std::nullopt, std::move(info)};
}

std::optional<int> SherpaManager::helper_pid() {
  std::lock_guard helper_lock(helper_mutex_);
  if (!helper_ || !helper_->child) return std::nullopt;
  return helper_->child->pid();
}

void SherpaManager::schedule_idle_check() {
  std::weak_ptr<SherpaManager> weak = weak_from_this();
  runtime_.spawn_after(timings_.idle_check, [weak] {
    auto manager = weak.lock();
    if (!manager) return;
    if (manager->idle_check()) manager->schedule_idle_check();
  });
}

// Stops the helper at the first check that finds no pending request and no use within the limit.
// With the defaults and a last use 90 s after the start, the check at 660 s sees 570 s and goes
// on; the one at 720 s sees 630 s and stops it.
bool SherpaManager::idle_check() {
  bool idle;
  {
    std::lock_guard lock(last_use_mutex_);
    idle = Clock::now() - last_use_ >= timings_.idle_limit;
  }
  std::optional<SpeechHelperProcess> stopping;
  {
    std::lock_guard helper_lock(helper_mutex_);
    if (!helper_) return false;
    if (!helper_->alive()) {
      helper_.reset();
      return false;
    }
    if (helper_->connection->pending_helper_requests() > 0) return true;
    // Read again now that the lock is held: a start that finished while this check waited has
    // just used the helper, and a request that has just been answered sets the last use only
    // after its reply left the table, so the reply's own time counts as a use too.
    {
      std::lock_guard lock(last_use_mutex_);
      auto used = std::max(last_use_, helper_->connection->last_reply());
      idle = idle && Clock::now() - used >= timings_.idle_limit;
    }
    if (!idle) return true;
    LOG_INFO(sherpa_engine_log, "kestrune idle; shutting down");
    // The move leaves `helper_` without a child, so clearing it kills nothing; the process ends
    // with `stopping`, after the shutdown message. A start waiting for the lock then finds no
    // record and spawns anew.
    stopping.emplace(std::move(*helper_));
    helper_.reset();
    stopping->connection->send_helper_shutdown();
    stopping.reset();
  }
  return false;
}

// Asking for the status starts the helper when none is alive, so the command can take as long as a
// hello exchange.
void register_sherpa_commands(CommandTable& table) {
  table.add("kestrune_status", RunMode::task, [](CommandContext& context) {
    auto manager = context.state<SherpaManager>("state");
    return manager->ensure_speech_helper();
  });
}

}  // namespace tovrinax::sherpa
