#include "llm_swap/live_handoff.hpp"

#include "core/log.hpp"

#include <mutex>

namespace tovrinax::llm_swap {
namespace {

std::mutex source_lock;
std::function<LiveTranslationActivity()> activity_source;

}  // namespace

void set_live_translation_activity_source(std::function<LiveTranslationActivity()> source) {
  std::lock_guard hold(source_lock);
  activity_source = std::move(source);
}

LiveTranslationActivity live_translation_activity() {
  std::function<LiveTranslationActivity()> source;
  {
    std::lock_guard hold(source_lock);
    source = activity_source;
  }
  return source ? source() : LiveTranslationActivity{};
}

std::size_t live_assistant_task_limit(std::size_t limit, LiveTranslationActivity activity) {
  if (!activity.active) return limit;
  if (limit <= 1) return activity.busy ? 0 : limit;
  return limit - 1;
}

std::optional<LiveAssistantChoice> live_assistant_model_choice() {
  LOG_DEBUG("app_lib::llm_swap", "The live assistant is not available in this version; it counts as off");
  return std::nullopt;
}

}  // namespace tovrinax::llm_swap
