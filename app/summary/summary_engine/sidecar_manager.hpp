// The built-in language model's helper program `brindle` (or its GPU build `brindle-cuda`): finding
// it, starting it for a model file, the one-line exchange with it, its health pings, its idle stop
// and the ordered stop (a shutdown line, 3 s, then a kill). One manager owns the helper; it lives in
// the App's slot, which the built-in generation fills and the model swap, the model settings and
// the program's exit empty.
//
// Everything here blocks; the health and idle loops run on threads of their own.
#pragma once

#include "summary/summary_engine/model_wait.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax::machine_profile {
class LlmEngineStatus;
struct GpuPin;
}

namespace tovrinax {

class App;
class GpuPackState;

// The clocks of the helper's life. Tests shorten them; the program keeps these.
struct SidecarTimings {
  std::chrono::milliseconds exit_wait{3000};             // after the shutdown line, before the kill
  std::chrono::milliseconds health_period{30000};        // between pings of an idle helper
  std::chrono::milliseconds health_ping_limit{5000};
  std::chrono::milliseconds idle_period{60000};          // between idle checks; the first comes at once
  std::chrono::milliseconds gpu_first_ping_limit{60000}; // a GPU build's first answer
  std::chrono::milliseconds graceful_poll{500};
  std::chrono::seconds graceful_limit{600};              // longest wait for running requests
  // A generation's limit; none: 900 s plus 60 s per whole GiB of the model.
  std::optional<std::chrono::milliseconds> request_limit;
};

// The attention cache a running helper holds after the last request it answered, which it frees
// before it makes the next request's: the context and cache precision that request was sent with.
struct HeldContext {
  std::filesystem::path model;
  std::uint32_t context = 0;
  std::string kv;  // as sent; empty: the helper's own ("f16")
  bool operator==(const HeldContext&) const = default;
};

class SidecarManager {
 public:
  struct Cells;

  SidecarManager(std::filesystem::path helper_path, std::uint64_t idle_timeout_secs);
  // A copy shares the process, the pipes, the flags, the count and the times.
  SidecarManager(const SidecarManager& other);
  SidecarManager& operator=(const SidecarManager&) = delete;
  // Tells the loops to end; the helper is not stopped (`shutdown_sidecar` does that).
  virtual ~SidecarManager();

  // The shutdown after a detach: waits for the running requests (at most 600 s), then stops.
  virtual void graceful_shutdown();
  // The model file of a healthy helper.
  virtual std::optional<std::filesystem::path> running_model_path() const;
  // What a healthy helper holds for its model; none when that is not known. Recorded after an
  // answered request, forgotten after a failed one and whenever the helper stops or starts.
  std::optional<HeldContext> held_context() const;
  void record_held_context(std::optional<HeldContext> held);

  const std::filesystem::path& helper_path() const { return helper_path_; }
  std::uint64_t idle_timeout_secs() const { return idle_timeout_secs_; }
  bool using_cuda() const;
  bool healthy() const;
  bool shutdown_requested() const;
  std::uint64_t active_requests() const;
  std::optional<int> helper_pid() const;  // the running helper's process id
  SidecarTimings timings() const;
  void set_timings(SidecarTimings timings);
  Cells& cells() const { return *cells_; }
  std::shared_ptr<Cells> shared_cells() const { return cells_; }

 protected:
  SidecarManager();  // a manager with no helper program, for stand-ins of the whole manager

 private:
  std::filesystem::path helper_path_;
  std::uint64_t idle_timeout_secs_ = 600;
  std::shared_ptr<Cells> cells_;
};

// ---- the search and the start ----------------------------------------------------------------

// Finds the helper program (TOVRINAX_BRINDLE, beside this program, RESOURCE_DIR) and builds a
// manager with the idle timeout of LLAMA_IDLE_TIMEOUT (600 s by default). Starts nothing.
std::expected<std::shared_ptr<SidecarManager>, std::string> locate_sidecar();
// "+30" → 30; anything that is not an unsigned decimal number → 600.
std::uint64_t parse_idle_timeout(const char* value);

// Stops what the manager runs, then starts the helper for `model_path`: the GPU build when a
// speed-up pack is given, it is ready with all its files, the GPU may be used and has not failed
// in this run, and a GPU build is found; else the CPU build. No pack: the CPU build. Returns once
// the process runs; whether it answers is learnt from the first exchange. `beside_recording`: a
// recording runs, and the helper runs below normal priority so the live transcription keeps the
// processor; otherwise at this program's own priority. The engine it runs on is recorded in
// `engine_status`; the GPU build runs on the card pinned in `gpu_pin` (none: the least busy). A
// release candidate's helper arms the slow-load gate.
struct SidecarStart {
  GpuPackState* gpu_pack = nullptr;
  machine_profile::LlmEngineStatus* engine_status = nullptr;
  const machine_profile::GpuPin* gpu_pin = nullptr;
  bool beside_recording = false;
  bool release_candidate = false;
};
std::expected<void, std::string> spawn_sidecar(SidecarManager& manager, const std::filesystem::path& model_path,
                                               const SidecarStart& start);
// One request at a time looks at the running helper and, when it does not serve the model, starts
// one: hold the turn from the look to the end of the start, so that a request coming meanwhile
// finds that helper rather than stopping it for a start of its own. Waits for a start under way;
// not held when `stop` came first. `on_wait` is called once when the turn is not free at once.
[[nodiscard]] std::unique_lock<std::timed_mutex> wait_for_start_turn(SidecarManager& manager, const std::stop_token& stop,
                                                                    const std::function<void()>& on_wait = {});
// The GPU build: TOVRINAX_BRINDLE_CUDA, else the one in `pack_dir`, else the one beside `cpu_helper`.
std::optional<std::filesystem::path> find_cuda_helper(const std::filesystem::path& cpu_helper,
                                                      const std::filesystem::path& pack_dir);

// ---- the exchange ----------------------------------------------------------------------------

struct SidecarError {
  std::string message;
  bool abandoned = false;  // the caller's stop ended the wait
  bool timed_out = false;  // the request's time limit ended the wait
};

// Counts one request as running from its making to its end, so that neither the idle stop nor the
// wait of a graceful shutdown ends the helper it uses. Made before the check that a helper already
// runs: the idle stop then either sees the request or has ended the helper before that check.
class SidecarRequestClaim {
 public:
  explicit SidecarRequestClaim(SidecarManager& manager);
  ~SidecarRequestClaim();
  SidecarRequestClaim(const SidecarRequestClaim&) = delete;
  SidecarRequestClaim& operator=(const SidecarRequestClaim&) = delete;

 private:
  std::shared_ptr<SidecarManager::Cells> cells_;
};

// Who follows one request: told "waiting" while another exchange holds the helper, then "loading"
// (`loading`: the helper was started for this request, and loads its model with it) or "working",
// and "working" once the helper says it loaded the model.
struct SidecarRequestWatch {
  ModelWaitWatch told;
  bool loading = false;
};

// Sends one request line and returns the first line that answers it (pongs and the "loaded" line
// skipped), within `limit`. A time-out shuts the helper down, so a late reply can never answer a
// later request. A stop request abandons the wait; the caller then shuts the helper down. The
// caller holds a `SidecarRequestClaim` for it.
std::expected<std::string, SidecarError> send_sidecar_request(SidecarManager& manager, std::string_view request,
                                                               std::chrono::nanoseconds limit,
                                                               std::stop_token stop = {},
                                                               const SidecarRequestWatch& watch = {});

// One ping and its pong within `limit`; success without a ping while an exchange holds the helper.
std::expected<void, std::string> ping_sidecar(std::chrono::nanoseconds limit, SidecarManager& manager);

// ---- the stop --------------------------------------------------------------------------------

void touch_sidecar_activity(SidecarManager& manager);
// The shutdown line (to a healthy helper), 3 s, a kill; then the pipes and the model are cleared.
std::expected<void, std::string> shutdown_sidecar(SidecarManager& manager);
std::expected<void, std::string> shutdown_sidecar_gracefully(SidecarManager& manager);

// ---- the App's slot --------------------------------------------------------------------------

// The App's one manager, with the timings it passes to every manager it holds (tests shorten
// them), the App's record of the engine the helper runs on, the App's pinned card and whether the
// App is a release candidate.
class SidecarSlot {
 public:
  explicit SidecarSlot(std::shared_ptr<machine_profile::LlmEngineStatus> engine_status = nullptr,
                       std::shared_ptr<const machine_profile::GpuPin> gpu_pin = nullptr,
                       bool release_candidate = false);
  // The manager in the slot, created with `locate_sidecar` when the slot is empty.
  std::expected<std::shared_ptr<SidecarManager>, std::string> acquire();
  // Puts a manager into the slot; the one it replaces is answered.
  std::shared_ptr<SidecarManager> install(std::shared_ptr<SidecarManager> manager);
  // Takes the manager out of the slot and starts its graceful shutdown without waiting; an empty
  // slot does nothing. Fails only when the shutdown cannot be started (the manager is then dropped).
  std::expected<void, std::string> detach();
  // The model file of the helper in the slot; none when the slot is empty, the helper is unhealthy
  // or it holds no model.
  std::optional<std::filesystem::path> running_model_path() const;
  // What that helper holds for its model, as `SidecarManager::held_context`.
  std::optional<HeldContext> held_context() const;
  // Whether that helper is the GPU build; false when the slot is empty.
  bool runs_on_gpu() const;
  // At the program's exit: empties the slot and stops the helper it held.
  std::expected<void, std::string> force_shutdown();
  SidecarTimings timings() const;
  // The manager in the slot and every later one run by these.
  void set_timings(SidecarTimings timings);
  // Where the engine a helper started for the slot runs on is recorded; none: nowhere.
  machine_profile::LlmEngineStatus* engine_status() const { return engine_status_.get(); }
  // The card a GPU helper started for the slot runs on; none: the least busy.
  const machine_profile::GpuPin* gpu_pin() const { return gpu_pin_.get(); }
  bool release_candidate() const { return release_candidate_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SidecarManager> manager_;
  SidecarTimings timings_;
  std::shared_ptr<machine_profile::LlmEngineStatus> engine_status_;
  std::shared_ptr<const machine_profile::GpuPin> gpu_pin_;
  bool release_candidate_ = false;
};
// The App's slot, registered on first use with the App's engine status and pinned card.
std::shared_ptr<SidecarSlot> sidecar_slot(App& app);

// Whether the next start of the slot's helper would run the GPU build, as `spawn_sidecar` decides
// it: the speed-up pack is ready and usable, the GPU has not failed in this run, and a GPU build is
// found. No pack: false (the CPU build runs, whatever cards the computer has). Blocking on the
// first look at the cards when a pack is ready.
bool helper_would_run_on_gpu(SidecarSlot& slot, GpuPackState* gpu_pack);

// The slow-load gate (a release candidate's helper, TOVRINAX_SLOW_LOAD seconds): replies are held
// back that long after a start, and the first request after it is preceded by a ping.
void arm_slow_load_gate(SidecarManager& manager, bool release_candidate);

}  // namespace tovrinax
