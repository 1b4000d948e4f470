// Where the user stands in the first-run steps, kept in the store file "onboarding-status.json"
// (key "status") so it can be read before the database exists.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tovrinax {

class App;
class CommandTable;

struct ModelStatus {
  std::string parakeet = "not_downloaded";
  std::string summary = "not_downloaded";
  std::optional<std::string> selected_summary_model;
};
constexpr auto record_layout(std::type_identity<ModelStatus>) {
  return record<ModelStatus>("ModelStatus", field<&ModelStatus::parakeet>("parakeet"),
                             field<&ModelStatus::summary>("summary"),
                             field<&ModelStatus::selected_summary_model>("selected_summary_model").omitted_when_absent());
}

struct OnboardingStatus {
  std::string version = "1.0";
  bool completed = false;
  std::uint8_t current_step = 1;
  ModelStatus model_status;
  std::string last_updated;
};
constexpr auto record_layout(std::type_identity<OnboardingStatus>) {
  using S = OnboardingStatus;
  return record<S>("OnboardingStatus", field<&S::version>("version"), field<&S::completed>("completed"),
                   field<&S::current_step>("current_step"), field<&S::model_status>("model_status"),
                   field<&S::last_updated>("last_updated"));
}

// The record used whenever nothing usable is stored, made now.
OnboardingStatus default_onboarding_status();

// The stored record, or the default one (with a log line saying why). Never fails.
OnboardingStatus load_onboarding_status(App& app);

// Stores a copy with `last_updated` set to now.
std::expected<void, std::string> save_onboarding_status(App& app, const OnboardingStatus& status);

// The speech engine a finished first run sets up: the given model when one is given (SenseVoice
// runs on "sherpa", everything else on "localWhisper"), else SenseVoice INT8.
struct SpeechChoice {
  std::string provider;
  std::string model;
};
SpeechChoice onboarding_speech_choice(const std::optional<std::string>& asr_model);

void register_onboarding_commands(CommandTable& table);

}  // namespace tovrinax
