/*
 * Holds the last state reported for the whisper engine and the built-in language-model helper, and
 * joins them into one table for the pages. Each holder guards its state with its own mutex and
 * hands out copies, so a reader sees a whole report and not a mix of two.
 */
#include "machine_profile/engine_status.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"

#include <mutex>

namespace tovrinax::machine_profile {
namespace {

constexpr std::string_view status_log = "app_lib::engine_status";

std::string debug_form(const EngineState& state) {
  auto optional = [](const std::optional<std::string>& value) {
    return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
  };
  return fmt::format("EngineState {{ device: {}, gpu_name: {}, reason: {}, detail: {} }}", state.device,
                     optional(state.gpu_name), optional(state.reason), optional(state.detail));
}

}  // namespace

void WhisperEngineStatus::record(EngineState state) {
  // Logged before the move below, after which the text of `state` can no longer be relied on.
  LOG_INFO(status_log, "實際引擎（Whisper）：{}", debug_form(state));
  std::lock_guard hold(mutex_);
  state_ = std::move(state);
}

EngineState WhisperEngineStatus::read() const {
  std::lock_guard hold(mutex_);
  return state_;
}

void LlmEngineStatus::record(EngineState state) {
  LOG_INFO(status_log, "實際引擎（內建 AI）：{}", debug_form(state));
  std::lock_guard hold(mutex_);
  state_ = std::move(state);
}

std::optional<EngineState> LlmEngineStatus::read() const {
  std::lock_guard hold(mutex_);
  return state_;
}

void mark_gpu_failed_for_session(GpuPackState& pack, std::string_view reason) {
  LOG_WARN("app_lib::gpu_state", "GPU 執行失敗，本次改用 CPU：{}", reason);
  set_gpu_failed_for_session(pack);
}

EngineTable read_engine_status(App& app) {
  EngineState llm;
  // try_get may find no holder; that case and a holder without a report both show the default
  // "not_loaded".
  if (auto status = app.state().try_get<LlmEngineStatus>()) llm = status->read().value_or(EngineState{});
  EngineState whisper;
  if (auto status = app.state().try_get<WhisperEngineStatus>()) whisper = status->read();
  // The third entry is fixed, as that engine has no holder to ask.
  return {whisper, llm, EngineState{"cpu", std::nullopt, "cpu_only_engine", std::nullopt}};
}

}  // namespace tovrinax::machine_profile
