#include "shell/onboarding.hpp"

#include "builtin_catalogue/model_recommendation.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/store.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"
#include "records/text_basics.hpp"

#include <mutex>

namespace tovrinax {
namespace {

constexpr std::string_view onboarding_log = "app_lib::onboarding";
constexpr const char* store_file = "onboarding-status.json";
constexpr const char* status_key = "status";

std::expected<std::shared_ptr<platform::SettingsStore>, std::string> open_store(App& app) {
  auto stores = TRY(app.stores());
  return stores->open(store_file);
}

}  // namespace

OnboardingStatus default_onboarding_status() {
  OnboardingStatus status;
  status.last_updated = database::now_time_stamp();
  return status;
}

OnboardingStatus load_onboarding_status(App& app) {
  auto store = open_store(app);
  if (!store) {
    LOG_WARN(onboarding_log, "Failed to access onboarding store: {}, using defaults", store.error());
    return default_onboarding_status();
  }
  auto value = (*store)->get(status_key);
  if (!value) {
    LOG_INFO(onboarding_log, "No stored onboarding status found, using defaults");
    return default_onboarding_status();
  }
  try {
    auto status = read_value<OnboardingStatus>(*value);
    LOG_INFO(onboarding_log, "Loaded onboarding status from store - Step: {}, Completed: {}", status.current_step,
             status.completed);
    return status;
  } catch (const RecordError& error) {
    LOG_WARN(onboarding_log, "Failed to deserialize onboarding status: {}, using defaults", error.what());
    return default_onboarding_status();
  }
}

std::expected<void, std::string> save_onboarding_status(App& app, const OnboardingStatus& status) {
  LOG_INFO(onboarding_log, "Saving onboarding status: step={}, completed={}", status.current_step, status.completed);
  auto store = open_store(app);
  if (!store) return std::unexpected("Failed to access onboarding store: " + store.error());
  OnboardingStatus copy = status;
  copy.last_updated = database::now_time_stamp();
  if (auto saved = (*store)->set(status_key, to_json_value(copy)); !saved)
    return std::unexpected("Failed to save onboarding store to disk: " + saved.error());
  LOG_INFO(onboarding_log, "Successfully persisted onboarding status to disk");
  return {};
}

SpeechChoice onboarding_speech_choice(const std::optional<std::string>& asr_model) {
  if (!asr_model || trim_whitespace(*asr_model).empty()) return {std::string(speech_providers::sherpa), "sensevoice-int8"};
  bool sense_voice = *asr_model == "sensevoice" || *asr_model == "sensevoice-int8";
  return {std::string(sense_voice ? speech_providers::sherpa : speech_providers::local_whisper), *asr_model};
}

namespace {
// A page's save reads the record before it writes; the finishing of the first run must not fall in
// between. One lock in the App.
struct OnboardingWrites {
  std::mutex mutex;
};
std::mutex& status_write_mutex(App& app) { return app.state().get_or_make<OnboardingWrites>()->mutex; }
}  // namespace

void register_onboarding_commands(CommandTable& table) {
  // None before a first run saved its progress.
  table.add("get_onboarding_status", RunMode::task, [](CommandContext& context) -> std::optional<OnboardingStatus> {
    auto status = load_onboarding_status(context.app());
    auto store = open_store(context.app());
    if (!store) throw CommandError("Failed to access store: " + store.error());
    if (!(*store)->has(status_key)) return std::nullopt;
    return status;
  });

  table.add("save_onboarding_status_cmd", RunMode::task,
            [](CommandContext& context, Arg<"status", OnboardingStatus> given) {
    const OnboardingStatus& status = *given;
    std::lock_guard lock(status_write_mutex(context.app()));
    // A page that opened before the first run finished elsewhere (the desktop window beside a second
    // page, or a reload during the last step) still saves its open first run a second after each
    // change. Only the reset undoes a finished first run; otherwise every page would show it again.
    if (!status.completed && load_onboarding_status(context.app()).completed) {
      LOG_INFO(onboarding_log, "Kept the finished first run; a page still on step {} saved its progress", status.current_step);
      return;
    }
    if (auto saved = save_onboarding_status(context.app(), status); !saved)
      throw CommandError("Failed to save onboarding status: " + saved.error());
  });

  table.add("complete_onboarding", RunMode::task,
            [](CommandContext& context, Arg<"model", std::optional<std::string>> given_model,
               Arg<"asrModel", std::optional<std::string>> given_asr_model) {
    auto state = context.state<database::AppState>("state");
    // The first run offers no summary model of its own: without one named, the summary model chosen
    // before it ended (in the settings, through the bridge, or the one a library was given) stays.
    auto named = std::move(given_model.value);
    if (named && trim_whitespace(*named).empty()) named.reset();
    const auto& asr_model = *given_asr_model;
    auto& pool = *state->db_manager->pool();
    std::optional<std::string> model = named;
    try {
      if (named) {
        LOG_INFO(onboarding_log, "Completing onboarding with builtin-ai model: {}", *named);
        database::save_model_config(pool, {.provider = "builtin-ai", .model = *named, .whisper_model = "large-v3"});
        LOG_INFO(onboarding_log, "Saved builtin-ai model config: model={}", *named);
      } else if (auto stored = database::get_settings_row(pool)) {
        LOG_INFO(onboarding_log, "Completing onboarding; keeping the stored summary model config: provider={}, model={}",
                 stored->provider, stored->model);
        if (stored->provider == "builtin-ai") model = stored->model;
      } else {
        model = proposed_builtin_model(context.app());
        LOG_INFO(onboarding_log, "Completing onboarding with builtin-ai model: {}", *model);
        database::save_model_config(pool, {.provider = "builtin-ai", .model = *model, .whisper_model = "large-v3"});
        LOG_INFO(onboarding_log, "Saved builtin-ai model config: model={}", *model);
      }
    } catch (const std::exception& error) {
      auto text = database::failure_under("Failed to save builtin-ai model config", error);
      LOG_ERROR(onboarding_log, "{}", text);
      throw CommandError(text);
    }

    // The speech engine follows the languages picked in the first run only where none was chosen:
    // one chosen before it ended (in another window, through the bridge, or in a library brought
    // from an older version) stays.
    auto speech = onboarding_speech_choice(asr_model);
    try {
      if (database::save_transcript_settings_unless_chosen(pool, speech.provider, speech.model)) {
        LOG_INFO(onboarding_log, "Saved transcription model config: provider={}, model={}", speech.provider, speech.model);
      } else if (auto stored = database::get_transcript_settings_row(pool)) {
        LOG_INFO(onboarding_log, "Completing onboarding; keeping the chosen transcription model config: provider={}, model={}",
                 stored->provider, stored->model);
      }
    } catch (const std::exception& error) {
      auto text = database::failure_under("Failed to save transcription model config", error);
      LOG_ERROR(onboarding_log, "{}", text);
      throw CommandError(text);
    }

    std::lock_guard lock(status_write_mutex(context.app()));
    auto status = load_onboarding_status(context.app());
    status.completed = true;
    status.current_step = 4;
    status.model_status.parakeet = "downloaded";
    status.model_status.summary = "downloaded";
    if (model) status.model_status.selected_summary_model = model;
    if (auto saved = save_onboarding_status(context.app(), status); !saved)
      throw CommandError("Failed to save completed onboarding status: " + saved.error());
    LOG_INFO(onboarding_log, "Onboarding completed successfully with model: {}", model.value_or(""));
  });

  table.add("reset_onboarding_status_cmd", RunMode::task, [](CommandContext& context) {
    LOG_INFO(onboarding_log, "Resetting onboarding status");
    auto store = open_store(context.app());
    if (!store) throw CommandError("Failed to reset onboarding status: Failed to access onboarding store: " + store.error());
    if (auto erased = (*store)->erase(status_key); !erased)
      throw CommandError("Failed to reset onboarding status: Failed to save onboarding store after reset: " +
                         erased.error());
    LOG_INFO(onboarding_log, "Successfully reset onboarding status");
  });
}

}  // namespace tovrinax
