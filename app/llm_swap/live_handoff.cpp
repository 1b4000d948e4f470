/*
 * Looks up the two sources in the App's state and falls back to an "off" answer when a source or
 * its function is absent.
 */
#include "llm_swap/live_handoff.hpp"

#include "core/app.hpp"

namespace tovrinax::llm_swap {

LiveTranslationActivity live_translation_activity(App& app) {
  auto source = app.state().try_get<LiveTranslationActivitySource>();
  return source && source->report ? source->report() : LiveTranslationActivity{};
}

std::size_t live_assistant_task_limit(std::size_t limit, LiveTranslationActivity activity) {
  if (!activity.active) return limit;
  // Catches 0 too, where the unsigned subtraction below would wrap; a limit of 3 becomes 2.
  if (limit <= 1) return activity.busy ? 0 : limit;
  return limit - 1;
}

std::optional<LiveAssistantChoice> live_assistant_model_choice(App& app) {
  auto source = app.state().try_get<LiveAssistantChoiceSource>();
  return source && source->choice ? source->choice() : std::nullopt;
}

}  // namespace tovrinax::llm_swap
