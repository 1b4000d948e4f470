// The supervisor of the speech helper `kestrune`: finds the program, starts it on first use (and
// again after it died) at a lower priority, checks in a hello exchange that it speaks protocol 1,
// refuses to start it again while it keeps failing (4 failures within 600 s), and stops it after
// 600 s without use. Requests travel over the running process's `HelperConnection`.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"
#include "sherpa_engine/connection.hpp"
#include "text/messages.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class CommandTable;
class Runtime;
namespace platform {
class ChildProcess;
}
}  // namespace tovrinax

namespace tovrinax::sherpa {

inline constexpr const char* helper_path_variable = "TOVRINAX_KESTRUNE";
inline constexpr std::uint32_t expected_helper_protocol = 1;

// The supervisor's clock and limits; tests shorten them.
struct SupervisorTimings {
  std::chrono::milliseconds hello_timeout{20'000};
  std::chrono::milliseconds crash_window{600'000};
  std::size_t crash_limit = 4;
  std::chrono::milliseconds idle_check{60'000};
  std::chrono::milliseconds idle_limit{600'000};
};

// One started helper process. Releasing it ends the process if it still runs.
struct SpeechHelperProcess {
  std::shared_ptr<platform::ChildProcess> child;  // shared with the connection, which writes to its input
  Json hello;
  SharedConnection connection;
  bool exit_expected = false;

  SpeechHelperProcess() = default;
  SpeechHelperProcess(SpeechHelperProcess&&) noexcept;
  SpeechHelperProcess& operator=(SpeechHelperProcess&&) noexcept;
  ~SpeechHelperProcess();
  bool alive() const { return connection && connection->alive(); }
};

struct SpeechHelperStatus {
  bool available = false;
  std::optional<std::string> path;
  std::optional<std::string> error;
  Json info;  // null when not available
};
// `info` is the helper's own greeting, passed on as it came.
constexpr auto record_layout(std::type_identity<SpeechHelperStatus>) {
  using S = SpeechHelperStatus;
  return record<S>("SpeechHelperStatus", field<&S::available>("available"), field<&S::path>("path"),
                   field<&S::error>("error"), field<&S::info>("info"));
}

// Candidates in order: the override (when not empty, taken as it is), then
// <program folder>/kestrune/kestrune and <program folder>/resources/kestrune/kestrune.
std::vector<std::filesystem::path> speech_helper_candidates(const std::optional<std::string>& override_path,
                                                            const std::optional<std::filesystem::path>& program_folder);
// The first candidate that is an existing regular file (links followed).
std::optional<std::filesystem::path> first_existing_helper(const std::vector<std::filesystem::path>& candidates);
// TOVRINAX_KESTRUNE, then beside the running program.
std::optional<std::filesystem::path> find_speech_helper_exe();

class SherpaManager : public std::enable_shared_from_this<SherpaManager> {
 public:
  static constexpr std::string_view state_name = "SherpaManager";

  // Nothing is started; the first caller that needs the helper starts it. The idle watcher runs
  // on `runtime`, which must outlive the manager's helpers; the failures to start the helper are
  // worded in `language` (the App's: its runtime and interface language for the first form).
  static std::shared_ptr<SherpaManager> create(App& app, SupervisorTimings timings = {});
  static std::shared_ptr<SherpaManager> create(Runtime& runtime, std::shared_ptr<const InterfaceLanguageSetting> language,
                                               SupervisorTimings timings = {});
  ~SherpaManager();

  void touch_helper_last_use();

  // The connection of the running helper; starts (or restarts) one when none is alive.
  std::expected<SharedConnection, HelperError> start_speech_helper();
  // Starts the helper when needed, sends one request and waits for its outcome (no time limit).
  HelperOutcome request_speech_helper(std::string_view method, const Json& params);
  // Starts the helper when needed and sends a job whose reply the caller awaits itself
  // (`await_helper_reply`), so that it can cancel it by its id.
  std::expected<std::pair<std::string, ReplyReceiver>, HelperError> submit_speech_helper_job(
      std::string_view method, const Json& params, std::optional<ProgressSender> progress = std::nullopt);
  void cancel_speech_helper_job(std::string_view target_id);
  // Never fails; starts the helper when none is alive.
  SpeechHelperStatus ensure_speech_helper();

  // The language its failures are worded in: the App's interface language as it is now.
  InterfaceLanguage interface_language() const { return language_->get(); }

  // Tests: the recorded process's id, or none.
  std::optional<int> helper_pid();

 private:
  SherpaManager(Runtime& runtime, std::shared_ptr<const InterfaceLanguageSetting> language, SupervisorTimings timings);
  std::string text(std::string_view key, const MessagePlaceholders& placeholders = {}) const;
  std::expected<SpeechHelperProcess, HelperError> spawn_speech_helper(const std::filesystem::path& path);
  void schedule_idle_check();
  // One check of the idle watcher; false when the watcher ends.
  bool idle_check();

  Runtime& runtime_;
  std::shared_ptr<const InterfaceLanguageSetting> language_;
  SupervisorTimings timings_;
  std::mutex exits_mutex_;
  std::deque<std::chrono::steady_clock::time_point> exits_;
  std::mutex helper_mutex_;
  std::optional<SpeechHelperProcess> helper_;
  std::mutex last_use_mutex_;
  std::chrono::steady_clock::time_point last_use_;
};

// `kestrune_status`.
void register_sherpa_commands(CommandTable& table);

}  // namespace tovrinax::sherpa
