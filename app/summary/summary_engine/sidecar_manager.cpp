#include "summary/summary_engine/sidecar_manager.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "gpu_runtime/status.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/engine_status.hpp"
#include "machine_profile/gpu_pick.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/summary_engine/sidecar_gpu.hpp"
#include "summary/summary_engine/sidecar_protocol.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovrinax {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view sidecar_target = "app_lib::summary::summary_engine::sidecar";
constexpr std::string_view sidecar_manager_log = "app_lib::summary::summary_engine::client";
constexpr std::uint64_t default_idle_timeout_secs = 600;
// Below-normal priority while a recording runs: the model's work never slows the live
// transcription down. Outside a recording the helper keeps this program's priority: the user is
// waiting for its answer, and beside other busy programs a lowered helper got a twentieth of a core.
constexpr int helper_niceness_beside_recording = 10;
constexpr std::uint64_t gpu_memory_margin_mib = 1500;
constexpr std::uint64_t gpu_memory_unknown_size_mib = 6000;
constexpr std::uint64_t slow_load_max_secs = 600;

#if defined(__aarch64__)
constexpr std::string_view default_target_triple = "aarch64-unknown-linux-gnu";
#else
constexpr std::string_view default_target_triple = "x86_64-unknown-linux-gnu";
#endif
constexpr std::string_view not_found_text =
    "brindle binary not found. Build with 'cd brindle && cmake --build build --config Release' or set TOVRINAX_BRINDLE "
    "env var.";

std::string display(const fs::path& path) { return utf8_lossy(path.string()); }

// The path as a quoted string: backslashes and quotation marks escaped.
std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (char c : display(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !fs::is_directory(path, error);
}

// The lines the helper wrote that nobody has read yet; closed once the helper has ended.
class LineQueue {
 public:
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  enum class End { line, closed, deadline, stopped };
  // The next line, waiting until the deadline (none: no limit) or a stop request.
  End pop(std::string& line, std::optional<Clock::time_point> deadline, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !lines_.empty() || closed_; };
    if (deadline)
      ready_.wait_until(lock, stop, *deadline, ready);
    else
      ready_.wait(lock, stop, ready);
    if (stop.stop_requested()) return End::stopped;
    if (!lines_.empty()) {
      line = std::move(lines_.front());
      lines_.pop_front();
      return End::line;
    }
    return closed_ ? End::closed : End::deadline;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

struct SlowLoadGate {
  std::mutex mutex;
  std::optional<Clock::time_point> until;
  bool ping_armed = false;
};
bool take_slow_load_ping_flag(SlowLoadGate& slow_load_gate) {
  std::lock_guard lock(slow_load_gate.mutex);
  if (!slow_load_gate.until) return false;
  return std::exchange(slow_load_gate.ping_armed, false);
}

// False when the stop came first. The gate's wait counts against the exchange's deadline.
bool wait_for_slow_load_gate(SlowLoadGate& slow_load_gate, std::optional<Clock::time_point> deadline,
                             const std::stop_token& stop) {
  std::optional<Clock::time_point> until;
  {
    std::lock_guard lock(slow_load_gate.mutex);
    until = slow_load_gate.until;
  }
  if (!until) return true;
  auto end = deadline ? std::min(*until, *deadline) : *until;
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait_until(lock, stop, end, [] { return false; });
  return !stop.stop_requested();
}

std::optional<Clock::time_point> deadline_after(std::chrono::nanoseconds limit) {
  auto now = Clock::now();
  if (limit > Clock::time_point::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

}  // namespace

// ---- the manager's shared cells --------------------------------------------------------------

struct SidecarManager::Cells {
  std::atomic<bool> using_cuda{false};
  std::atomic<bool> healthy{false};
  std::atomic<bool> shutdown_requested{false};
  std::atomic<std::uint64_t> active_requests{0};

  // Held by a whole start and a whole stop, and by a request while it counts itself in: a start
  // never interleaves with the stop of the helper before it, and the idle stop never ends a helper
  // that a request has just found running.
  std::mutex lifecycle_mutex;
  // Held by a request from its look at the running helper to the end of the start it then makes
  // (a GPU build's first answer and the fall-back to the CPU build included): a second request that
  // comes meanwhile finds the helper the first one started, instead of stopping it for one of its
  // own while the first request is about to use it.
  std::timed_mutex start_mutex;
  std::mutex process_mutex;
  std::shared_ptr<platform::ChildProcess> process;
  std::mutex stdin_mutex;
  std::shared_ptr<platform::ChildProcess> stdin_writer;
  // Held by an exchange from its first write to its reply: one exchange at a time.
  std::timed_mutex stdout_mutex;
  std::shared_ptr<LineQueue> stdout_lines;
  std::shared_mutex activity_mutex;
  Clock::time_point last_activity = Clock::now();
  std::shared_mutex model_mutex;
  std::optional<fs::path> current_model;
  std::optional<HeldContext> held;  // under model_mutex
  SlowLoadGate slow_load_gate;
  mutable std::mutex timings_mutex;
  SidecarTimings timings;

  SidecarTimings read_timings() const {
    std::lock_guard lock(timings_mutex);
    return timings;
  }

  // Every stop moves the generation on; the loops of an earlier helper see it and end at once.
  std::mutex loop_mutex;
  std::condition_variable loop_wake;
  std::uint64_t generation = 0;

  void end_loops() {
    {
      std::lock_guard lock(loop_mutex);
      ++generation;
    }
    loop_wake.notify_all();
  }
  std::uint64_t current_generation() {
    std::lock_guard lock(loop_mutex);
    return generation;
  }
  // False when the loop of `mine` must end.
  bool sleep(std::chrono::milliseconds period, std::uint64_t mine) {
    std::unique_lock lock(loop_mutex);
    loop_wake.wait_for(lock, period, [&] { return generation != mine; });
    return generation == mine;
  }
};

SidecarManager::SidecarManager() : cells_(std::make_shared<Cells>()) {}

SidecarManager::SidecarManager(fs::path helper_path, std::uint64_t idle_timeout_secs)
    : helper_path_(std::move(helper_path)), idle_timeout_secs_(idle_timeout_secs), cells_(std::make_shared<Cells>()) {}

SidecarManager::SidecarManager(const SidecarManager& other)
    : helper_path_(other.helper_path_), idle_timeout_secs_(other.idle_timeout_secs_), cells_(other.cells_) {}

SidecarManager::~SidecarManager() {
  cells_->shutdown_requested.store(true);
  cells_->end_loops();
  LOG_DEBUG(sidecar_target, "SidecarManager dropped");
}

void SidecarManager::graceful_shutdown() {
  if (auto done = shutdown_sidecar_gracefully(*this); !done)
    LOG_ERROR(sidecar_manager_log, "Error during graceful shutdown: {}", done.error());
}

std::optional<fs::path> SidecarManager::running_model_path() const {
  if (!cells_->healthy.load()) return std::nullopt;
  {
    // A helper that has ended by itself (after its idle time, or a crash) holds no model: the next
    // generation starts a new one instead of writing to a closed pipe.
    std::lock_guard lock(cells_->process_mutex);
    if (!cells_->process || cells_->process->exit_status()) return std::nullopt;
  }
  std::shared_lock lock(cells_->model_mutex);
  return cells_->current_model;
}

std::optional<HeldContext> SidecarManager::held_context() const {
  if (!running_model_path()) return std::nullopt;
  std::shared_lock lock(cells_->model_mutex);
  return cells_->held;
}

void SidecarManager::record_held_context(std::optional<HeldContext> held) {
  std::unique_lock lock(cells_->model_mutex);
  cells_->held = std::move(held);
}

SidecarTimings SidecarManager::timings() const { return cells_->read_timings(); }

void SidecarManager::set_timings(SidecarTimings timings) {
  std::lock_guard lock(cells_->timings_mutex);
  cells_->timings = timings;
}

bool SidecarManager::using_cuda() const { return cells_->using_cuda.load(); }
bool SidecarManager::healthy() const { return cells_->healthy.load(); }
bool SidecarManager::shutdown_requested() const { return cells_->shutdown_requested.load(); }
std::uint64_t SidecarManager::active_requests() const { return cells_->active_requests.load(); }

std::optional<int> SidecarManager::helper_pid() const {
  std::lock_guard lock(cells_->process_mutex);
  if (!cells_->process) return std::nullopt;
  return cells_->process->pid();
}

// ---- the search ------------------------------------------------------------------------------

std::uint64_t parse_idle_timeout(const char* value) {
  if (!value || !valid_utf8(value)) return default_idle_timeout_secs;
  return parse_unsigned(value).value_or(default_idle_timeout_secs);
}

namespace {

std::string exact_helper_name() {
  auto triple = env_text("TARGET").value_or(std::string(default_target_triple));
  return "brindle-" + triple;
}

// The first entry the listing yields whose name begins with "brindle" and does not end in ".d".
std::optional<fs::path> fuzzy_match(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    auto name = it->path().filename().string();
    if (!valid_utf8(name)) continue;
    if (name.starts_with("brindle") && !name.ends_with(".d")) return it->path();
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> search_helper() {
  if (auto variable = env_text("TOVRINAX_BRINDLE"); variable && !variable->empty() && platform::exists_following_links(*variable)) {
    LOG_INFO(sidecar_target, "Using brindle from TOVRINAX_BRINDLE: {}", *variable);
    return fs::path(*variable);
  }
  auto exe = platform::current_exe();
  if (!exe.empty() && exe.has_parent_path()) {
    auto folder = exe.parent_path();
    LOG_INFO(sidecar_target, "Searching for brindle relative to executable: {}", display(folder));
    if (auto exact = folder / exact_helper_name(); platform::exists_following_links(exact)) {
      LOG_INFO(sidecar_target, "Found exact match next to executable: {}", display(exact));
      return exact;
    }
    LOG_INFO(sidecar_target, "Attempting fuzzy match in exe dir: {}", display(folder));
    if (auto found = fuzzy_match(folder)) {
      LOG_INFO(sidecar_target, "Found fuzzy match next to executable: {}", display(*found));
      return *found;
    }
  }
  if (auto resources = env_text("RESOURCE_DIR")) {
    LOG_INFO(sidecar_target, "Searching for brindle in RESOURCE_DIR: {}", *resources);
    fs::path folder(*resources);
    if (auto exact = folder / exact_helper_name(); platform::exists_following_links(exact)) {
      LOG_INFO(sidecar_target, "Found exact match in RESOURCE_DIR: {}", display(exact));
      return exact;
    }
    if (auto found = fuzzy_match(folder)) {
      LOG_INFO(sidecar_target, "Found fuzzy match in RESOURCE_DIR: {}", display(*found));
      return *found;
    }
  } else {
    LOG_WARN(sidecar_target, "RESOURCE_DIR environment variable not set");
  }
  return std::unexpected(std::string(not_found_text));
}

}  // namespace

std::expected<std::shared_ptr<SidecarManager>, std::string> locate_sidecar() {
  auto helper = TRY(search_helper());
  auto idle = parse_idle_timeout(std::getenv("LLAMA_IDLE_TIMEOUT"));
  LOG_INFO(sidecar_target, "SidecarManager initialized with idle timeout: {}s", idle);
  LOG_INFO(sidecar_target, "Helper binary path: {}", display(helper));
  return std::make_shared<SidecarManager>(std::move(helper), idle);
}

std::optional<fs::path> find_cuda_helper(const fs::path& cpu_helper, const fs::path& pack_dir) {
  if (const char* variable = std::getenv("TOVRINAX_BRINDLE_CUDA"); variable && is_file(variable)) return fs::path(variable);
  if (is_file(pack_dir / "brindle-cuda")) return pack_dir / "brindle-cuda";
  if (cpu_helper.has_parent_path() && is_file(cpu_helper.parent_path() / "brindle-cuda"))
    return cpu_helper.parent_path() / "brindle-cuda";
  return std::nullopt;
}

void arm_slow_load_gate(SidecarManager& manager, bool release_candidate) {
  auto& slow_load_gate = manager.cells().slow_load_gate;
  std::optional<std::uint64_t> seconds;
  if (release_candidate)
    if (auto value = env_text("TOVRINAX_SLOW_LOAD")) {
      std::string_view text = *value;
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      if (auto n = parse_unsigned(text); n && *n > 0) seconds = std::min(*n, slow_load_max_secs);
    }
  std::lock_guard lock(slow_load_gate.mutex);
  if (seconds) {
    LOG_WARN(sidecar_target, "TEST: pretending this model load takes {}s", *seconds);
    slow_load_gate.until = Clock::now() + std::chrono::seconds(*seconds);
  } else {
    slow_load_gate.until.reset();
  }
  slow_load_gate.ping_armed = true;
}

// ---- the stop --------------------------------------------------------------------------------

namespace {

void touch_cells(SidecarManager::Cells& cells) {
  std::unique_lock lock(cells.activity_mutex);
  cells.last_activity = Clock::now();
}

// With the lifecycle held.
void stop_cells(SidecarManager::Cells& cells) {
  auto timings = cells.read_timings();
  cells.shutdown_requested.store(true);
  // From here on the helper is no longer offered: a request that comes now starts a new one, which
  // waits for this stop.
  bool was_healthy = cells.healthy.exchange(false);
  cells.end_loops();
  // An unhealthy helper may not read its input any more; it gets the same 3 s to end by itself.
  if (was_healthy) {
    std::lock_guard lock(cells.stdin_mutex);
    if (cells.stdin_writer)
      if (cells.stdin_writer->write(sidecar_shutdown_line)) (void)cells.stdin_writer->write("\n");
  }
  {
    std::lock_guard lock(cells.process_mutex);
    if (auto child = std::exchange(cells.process, nullptr)) {
      if (auto status = child->wait_for(timings.exit_wait)) {
        LOG_INFO(sidecar_target, "Sidecar exited with status: {}", status->to_string());
      } else {
        LOG_WARN(sidecar_target, "Sidecar didn't exit gracefully, killing");
        child->kill();
        child->wait_for(std::chrono::hours(1));
      }
    }
  }
  {
    std::lock_guard lock(cells.stdin_mutex);
    if (cells.stdin_writer) cells.stdin_writer->close_input();
    cells.stdin_writer.reset();
  }
  {
    // Waits for an exchange still reading: it ends now that the helper's output has closed.
    std::lock_guard lock(cells.stdout_mutex);
    cells.stdout_lines.reset();
  }
  {
    std::unique_lock lock(cells.model_mutex);
    cells.current_model.reset();
    cells.held.reset();
  }
  LOG_INFO(sidecar_target, "Sidecar shutdown complete");
}

void shutdown_cells(SidecarManager::Cells& cells) {
  std::lock_guard lifecycle(cells.lifecycle_mutex);
  stop_cells(cells);
}

}  // namespace

void touch_sidecar_activity(SidecarManager& manager) { touch_cells(manager.cells()); }

std::expected<void, std::string> shutdown_sidecar(SidecarManager& manager) {
  shutdown_cells(manager.cells());
  return {};
}

std::expected<void, std::string> shutdown_sidecar_gracefully(SidecarManager& manager) {
  auto timings = manager.timings();
  LOG_INFO(sidecar_target, "Initiating graceful shutdown of sidecar");
  manager.cells().shutdown_requested.store(true);
  auto start = Clock::now();
  for (;;) {
    auto active = manager.active_requests();
    if (active == 0) {
      LOG_INFO(sidecar_target, "No active requests, proceeding with shutdown");
      break;
    }
    if (Clock::now() - start > timings.graceful_limit) {
      LOG_WARN(sidecar_target, "Timed out waiting for active requests ({} active), forcing shutdown", active);
      break;
    }
    LOG_DEBUG(sidecar_target, "Waiting for {} active requests to complete...", active);
    std::this_thread::sleep_for(timings.graceful_poll);
  }
  return shutdown_sidecar(manager);
}

// ---- the start -------------------------------------------------------------------------------

namespace {
void run_health_loop(std::shared_ptr<SidecarManager::Cells> cells, std::uint64_t generation);
void run_idle_loop(std::shared_ptr<SidecarManager::Cells> cells, std::uint64_t idle_limit, std::uint64_t generation);
}  // namespace

std::expected<void, std::string> spawn_sidecar(SidecarManager& manager, const fs::path& model_path,
                                               const SidecarStart& start) {
  GpuPackState* gpu_pack = start.gpu_pack;
  bool beside_recording = start.beside_recording;
  auto& cells = manager.cells();
  std::lock_guard lifecycle(cells.lifecycle_mutex);
  stop_cells(cells);
  LOG_INFO(sidecar_target, "Spawning brindle sidecar");
  LOG_INFO(sidecar_target, "Model path: {}", display(model_path));

  // The size check of a ready pack comes first: a pack with a file missing is withdrawn before it
  // is asked for its folder.
  std::optional<fs::path> gpu_folder;
  if (gpu_pack && !gpu_runtime::recheck_ready_pack(*gpu_pack) && !gpu_failed_for_session(*gpu_pack))
    gpu_folder = gpu_runtime::usable_gpu_pack_dir(*gpu_pack);
  std::optional<fs::path> cuda_helper;
  if (gpu_folder) cuda_helper = find_cuda_helper(manager.helper_path(), *gpu_folder);
  cells.using_cuda.store(cuda_helper.has_value());
  const fs::path program = cuda_helper ? *cuda_helper : manager.helper_path();
  LOG_INFO(sidecar_target, "brindle build: {}", cuda_helper ? "CUDA" : "CPU");

  platform::ProcessCommand command{.program = program, .niceness = beside_recording ? helper_niceness_beside_recording : 0};
  std::string model_file = model_path.has_filename() ? display(model_path.filename()) : std::string();
  if (!cuda_helper) {
    EngineState state{.device = EngineState::Device::Cpu, .detail = model_file};
    // A GPU that failed in this run says so, rather than blaming a missing pack.
    // (Without a pack the cards are probed on the spot.)
    bool cards = gpu_pack ? nvidia_card_present(*gpu_pack) : !probe_gpu().cards.empty();
    state.reason = gpu_pack && gpu_failed_for_session(*gpu_pack) ? EngineState::Reason::GpuFailed
                   : cards                                      ? EngineState::Reason::PackMissing
                                                                : EngineState::Reason::NoNvidia;
    record_llm_engine_state(start.engine_status, std::move(state));
  } else {
    // The pack's libraries come first, both for programs and for shared libraries.
    const char* path = std::getenv("PATH");
    command.environment.emplace_back("PATH", gpu_folder->string() + ":" + (path ? path : ""));
    const char* libraries = std::getenv("LD_LIBRARY_PATH");
    command.environment.emplace_back("LD_LIBRARY_PATH",
                                     gpu_folder->string() + (libraries && *libraries ? ":" + std::string(libraries) : ""));
    std::error_code error;
    auto size = fs::file_size(model_path, error);
    std::uint64_t needed = error ? gpu_memory_unknown_size_mib : size / 1048576 + gpu_memory_margin_mib;
    auto card = machine_profile::pick_gpu_index(start.gpu_pin, "brindle", needed);
    if (card) command.environment.emplace_back("CUDA_VISIBLE_DEVICES", std::to_string(*card));
    record_llm_engine_state(
        start.engine_status, {.device = EngineState::Device::Gpu, .gpu_name = query_nvidia_gpu(card.value_or(0)).value_or(""), .detail = model_file});
  }
  command.environment.emplace_back("LLAMA_IDLE_TIMEOUT", std::to_string(manager.idle_timeout_secs()));
  // How llama.cpp's threads wait is the speech engine's (set_short_spin_unless_chosen), inherited:
  // a short spin, or the user's choice.

  auto lines = std::make_shared<LineQueue>();
  platform::ChildHandlers handlers;
  handlers.stdout_line = [lines](std::string_view line) { lines->push(std::string(line)); };
  // The helper's own messages go where this program's go, as if it shared our standard error.
  handlers.stderr_line = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  handlers.exited = [lines](const platform::ExitStatus&) { lines->close(); };
  auto started = platform::ChildProcess::start(command, std::move(handlers));
  if (!started) return std::unexpected(fmt::format("Failed to spawn brindle at {}: {}", quoted_path(program), started.error()));
  std::shared_ptr<platform::ChildProcess> child(std::move(*started));

  {
    std::lock_guard lock(cells.process_mutex);
    cells.process = child;
  }
  {
    std::lock_guard lock(cells.stdin_mutex);
    cells.stdin_writer = child;
  }
  {
    std::lock_guard lock(cells.stdout_mutex);
    cells.stdout_lines = lines;
  }
  {
    std::unique_lock lock(cells.model_mutex);
    cells.current_model = model_path;
    cells.held.reset();
  }
  cells.healthy.store(true);
  cells.shutdown_requested.store(false);
  touch_sidecar_activity(manager);
  LOG_INFO(sidecar_target, "Sidecar spawned successfully");
  arm_slow_load_gate(manager, start.release_candidate);

  // Each loop holds the cells, not a manager: the end of a loop must not stop a newer helper.
  auto generation = cells.current_generation();
  try {
    std::thread(run_health_loop, manager.shared_cells(), generation).detach();
    std::thread(run_idle_loop, manager.shared_cells(), manager.idle_timeout_secs(), generation).detach();
  } catch (const std::system_error& error) {
    LOG_ERROR(sidecar_target, "Failed to start the helper's loops: {}", error.what());
  }
  return {};
}

std::unique_lock<std::timed_mutex> wait_for_start_turn(SidecarManager& manager, const std::stop_token& stop,
                                                       const std::function<void()>& on_wait) {
  std::unique_lock turn(manager.cells().start_mutex, std::try_to_lock);
  if (!turn.owns_lock() && on_wait) on_wait();
  // Another request's start may take a minute (a GPU build's first answer); a stop ends this wait.
  while (!turn.owns_lock() && !turn.try_lock_for(100ms))
    if (stop.stop_requested()) break;
  return turn;
}

// ---- the exchange ----------------------------------------------------------------------------

SidecarRequestClaim::SidecarRequestClaim(SidecarManager& manager) : cells_(manager.shared_cells()) {
  std::lock_guard lifecycle(cells_->lifecycle_mutex);
  cells_->active_requests.fetch_add(1);
}

SidecarRequestClaim::~SidecarRequestClaim() { cells_->active_requests.fetch_sub(1); }

namespace {

enum class ReadEnd { line, failed, closed, deadline, stopped };

// One line from the helper, trimmed; `text` holds the error text when it failed.
ReadEnd read_sidecar_line(LineQueue& lines, std::string& text, std::optional<Clock::time_point> deadline,
                          const std::stop_token& stop) {
  std::string line;
  switch (lines.pop(line, deadline, stop)) {
    case LineQueue::End::stopped: return ReadEnd::stopped;
    case LineQueue::End::deadline: return ReadEnd::deadline;
    case LineQueue::End::closed: text = "Sidecar closed stdout (process may have crashed)"; return ReadEnd::closed;
    case LineQueue::End::line: break;
  }
  if (!valid_utf8(line)) {
    text = "Failed to read response from stdout: stream did not contain valid UTF-8";
    return ReadEnd::failed;
  }
  text = std::string(trim_sidecar_line(line));
  return ReadEnd::line;
}

std::expected<void, std::string> write_line(platform::ChildProcess& writer, std::string_view text, const char* failure) {
  if (auto written = writer.write(text); !written) return std::unexpected(fmt::format("{}: {}", failure, written.error()));
  if (auto newline = writer.write("\n"); !newline) return std::unexpected("Failed to write newline: " + newline.error());
  return {};
}

std::expected<void, std::string> ping_cells(std::chrono::nanoseconds limit, SidecarManager::Cells& cells) {
  std::unique_lock out(cells.stdout_mutex, std::try_to_lock);
  if (!out.owns_lock()) return {};  // an exchange holds the helper, which is thus answering
  auto lines = cells.stdout_lines;
  if (!lines) return std::unexpected(std::string("Sidecar not running"));
  {
    std::lock_guard in(cells.stdin_mutex);
    auto writer = cells.stdin_writer;
    if (!writer) return std::unexpected(std::string("Sidecar not running"));
    TRY(writer->write(std::string(sidecar_ping_line) + "\n"));
  }
  auto deadline = deadline_after(limit);
  std::stop_token never;
  std::string text;
  auto end = wait_for_slow_load_gate(cells.slow_load_gate, deadline, never) ? read_sidecar_line(*lines, text, deadline, never) : ReadEnd::deadline;
  // The one line read is the answer: pongs are not skipped here.
  if (end == ReadEnd::deadline) return std::unexpected(std::string("deadline has elapsed"));
  if (end == ReadEnd::failed || end == ReadEnd::closed) return std::unexpected(text);
  try {
    auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!is_pong_line(text)) return std::unexpected("Unexpected ping response: " + text);
  return {};
}

void run_health_loop(std::shared_ptr<SidecarManager::Cells> cells, std::uint64_t generation) {
  while (cells->sleep(cells->read_timings().health_period, generation)) {
    if (cells->shutdown_requested.load()) {
      LOG_DEBUG(sidecar_target, "Health check loop: shutdown flag set, exiting");
      break;
    }
    if (!cells->healthy.load()) {
      LOG_DEBUG(sidecar_target, "Health check loop: sidecar unhealthy, skipping ping");
      continue;
    }
    if (cells->active_requests.load() != 0) continue;
    LOG_DEBUG(sidecar_target, "Health check: sending ping");
    if (auto pinged = ping_cells(cells->read_timings().health_ping_limit, *cells); !pinged) {
      LOG_WARN(sidecar_target, "Health check failed: {}", pinged.error());
      cells->healthy.store(false);
    }
  }
  LOG_DEBUG(sidecar_target, "Health check loop exited");
}

void run_idle_loop(std::shared_ptr<SidecarManager::Cells> cells, std::uint64_t idle_limit, std::uint64_t generation) {
  // The first check comes at once.
  for (bool first = true; first || cells->sleep(cells->read_timings().idle_period, generation); first = false) {
    std::lock_guard lifecycle(cells->lifecycle_mutex);
    if (cells->shutdown_requested.load() || cells->current_generation() != generation) {
      LOG_DEBUG(sidecar_target, "Idle check loop: shutdown flag set, exiting");
      break;
    }
    // A request that runs longer than the idle limit never counts as idle time.
    if (cells->active_requests.load() != 0) {
      touch_cells(*cells);
      continue;
    }
    Clock::time_point last;
    {
      std::shared_lock lock(cells->activity_mutex);
      last = cells->last_activity;
    }
    auto idle = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last).count());
    LOG_DEBUG(sidecar_target, "Idle check: {}s since last activity", idle);
    if (idle > idle_limit) {
      LOG_INFO(sidecar_target, "Sidecar idle for {}s (timeout: {}s), shutting down", idle, idle_limit);
      stop_cells(*cells);
      break;
    }
  }
  LOG_DEBUG(sidecar_target, "Idle check loop exited");
}

}  // namespace

std::expected<std::string, SidecarError> send_sidecar_request(SidecarManager& manager, std::string_view request,
                                                               std::chrono::nanoseconds limit, std::stop_token stop,
                                                               const SidecarRequestWatch& watch) {
  auto& cells = manager.cells();
  auto tell = [&](ModelWait wait) {
    if (watch.told) watch.told(wait);
  };
  // Another exchange may hold the helper for minutes; a stop ends this wait too.
  std::unique_lock out(cells.stdout_mutex, std::defer_lock);
  bool waited = false;
  while (!out.try_lock_for(100ms)) {
    if (stop.stop_requested()) return std::unexpected(SidecarError{"Request abandoned", true});
    if (!std::exchange(waited, true)) tell(ModelWait::waiting);
  }
  if (waited) tell(watch.loading ? ModelWait::loading : ModelWait::working);
  auto lines = cells.stdout_lines;
  if (!lines) return std::unexpected(SidecarError{"Sidecar not running"});
  std::string text;
  ReadEnd end = ReadEnd::deadline;
  bool write_expired = false;
  {
    std::lock_guard in(cells.stdin_mutex);
    auto writer = cells.stdin_writer;
    if (!writer) return std::unexpected(SidecarError{"Sidecar not running"});
    // A helper that stopped reading leaves a long prompt blocked in a full pipe. A stop, or the time
    // limit running out first, ends the helper, which ends the write; either way the helper is then
    // shut down.
    std::stop_callback unblock(stop, [writer] { writer->kill(); });
    std::atomic<bool> expired{false};
    std::jthread watchdog([writer, until = deadline_after(limit), &expired](std::stop_token done) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      if (until)
        wake.wait_until(lock, done, *until, [] { return false; });
      else
        wake.wait(lock, done, [] { return false; });
      if (done.stop_requested()) return;
      expired = true;
      writer->kill();
    });
    auto written = [&]() -> std::expected<void, std::string> {
      if (take_slow_load_ping_flag(cells.slow_load_gate))
        if (auto pinged = writer->write(std::string(sidecar_ping_line) + "\n"); !pinged)
          return std::unexpected("Failed to write request to stdin: " + pinged.error());
      return write_line(*writer, request, "Failed to write request to stdin");
    }();
    watchdog.request_stop();
    watchdog.join();
    if (stop.stop_requested()) return std::unexpected(SidecarError{"Request abandoned", true});
    if (expired) {
      end = ReadEnd::deadline;
      write_expired = true;
    } else if (!written) {
      cells.healthy.store(false);  // it no longer reads: the next generation starts a new one
      return std::unexpected(SidecarError{written.error()});
    }
  }
  if (!write_expired) {
    auto deadline = deadline_after(limit);
    if (!wait_for_slow_load_gate(cells.slow_load_gate, deadline, stop)) {
      end = ReadEnd::stopped;
    } else {
      for (;;) {
        end = read_sidecar_line(*lines, text, deadline, stop);
        if (end != ReadEnd::line) break;
        if (is_loaded_line(text)) {
          LOG_INFO(sidecar_target, "The helper loaded the model");
          tell(ModelWait::working);
          continue;
        }
        if (!is_pong_line(text)) break;
        LOG_INFO(sidecar_target, "Skipping a late health check reply");
      }
    }
  }
  out.unlock();
  switch (end) {
    case ReadEnd::line: touch_cells(cells); return text;
    case ReadEnd::failed: return std::unexpected(SidecarError{text});
    case ReadEnd::closed:
      // A helper that has ended is not reused: the next generation starts a new one at once.
      cells.healthy.store(false);
      return std::unexpected(SidecarError{text});
    case ReadEnd::stopped: return std::unexpected(SidecarError{"Request abandoned", true});
    case ReadEnd::deadline: break;
  }
  auto shown = format_sidecar_duration(limit);
  LOG_ERROR(sidecar_target, "Request timeout after {}, shutting down sidecar", shown);
  shutdown_cells(cells);
  return std::unexpected(SidecarError{.message = "Request timed out after " + shown, .timed_out = true});
}

std::expected<void, std::string> ping_sidecar(std::chrono::nanoseconds limit, SidecarManager& manager) {
  return ping_cells(limit, manager.cells());
}

// ---- the App's slot --------------------------------------------------------------------------

SidecarSlot::SidecarSlot(std::shared_ptr<machine_profile::LlmEngineStatus> engine_status,
                         std::shared_ptr<const machine_profile::GpuPin> gpu_pin, bool release_candidate)
    : engine_status_(std::move(engine_status)), gpu_pin_(std::move(gpu_pin)), release_candidate_(release_candidate) {}

std::expected<std::shared_ptr<SidecarManager>, std::string> SidecarSlot::acquire() {
  std::lock_guard lock(mutex_);
  if (!manager_) {
    LOG_INFO(sidecar_manager_log, "Initializing sidecar manager");
    auto made = TRY(locate_sidecar());
    made->set_timings(timings_);
    manager_ = std::move(made);
  }
  return manager_;
}

std::shared_ptr<SidecarManager> SidecarSlot::install(std::shared_ptr<SidecarManager> manager) {
  std::lock_guard lock(mutex_);
  if (manager) manager->set_timings(timings_);
  return std::exchange(manager_, std::move(manager));
}

std::expected<void, std::string> SidecarSlot::detach() {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(mutex_);
    manager = std::exchange(manager_, nullptr);
  }
  if (!manager) return {};
  LOG_INFO(sidecar_manager_log, "Detaching sidecar manager for graceful shutdown");
  try {
    std::thread([manager = std::move(manager)] { manager->graceful_shutdown(); }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

std::optional<fs::path> SidecarSlot::running_model_path() const {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(mutex_);
    manager = manager_;
  }
  return manager ? manager->running_model_path() : std::nullopt;
}

std::optional<HeldContext> SidecarSlot::held_context() const {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(mutex_);
    manager = manager_;
  }
  return manager ? manager->held_context() : std::nullopt;
}

bool SidecarSlot::runs_on_gpu() const {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(mutex_);
    manager = manager_;
  }
  return manager && manager->using_cuda();
}

bool helper_would_run_on_gpu(SidecarSlot& slot, GpuPackState* gpu_pack) {
  if (!gpu_pack || gpu_failed_for_session(*gpu_pack)) return false;
  auto folder = gpu_runtime::usable_gpu_pack_dir(*gpu_pack);
  if (!folder) return false;
  auto manager = slot.acquire();
  return manager && find_cuda_helper((*manager)->helper_path(), *folder).has_value();
}

std::expected<void, std::string> SidecarSlot::force_shutdown() {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(mutex_);
    manager = std::exchange(manager_, nullptr);
  }
  if (!manager) return {};
  LOG_INFO(sidecar_manager_log, "Force shutting down sidecar for app exit");
  return shutdown_sidecar(*manager);
}

SidecarTimings SidecarSlot::timings() const {
  std::lock_guard lock(mutex_);
  return timings_;
}

void SidecarSlot::set_timings(SidecarTimings timings) {
  std::lock_guard lock(mutex_);
  timings_ = timings;
  if (manager_) manager_->set_timings(timings);
}

std::shared_ptr<SidecarSlot> sidecar_slot(App& app) {
  if (auto slot = app.state().try_get<SidecarSlot>()) return slot;
  (void)app.state().manage(std::make_shared<SidecarSlot>(app.state().get_or_make<machine_profile::LlmEngineStatus>(),
                                                     machine_profile::gpu_pin(app), is_release_candidate(app.config())));
  return app.state().try_get<SidecarSlot>();
}

}  // namespace tovrinax
