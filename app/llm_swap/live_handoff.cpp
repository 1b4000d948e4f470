#include "llm_swap/live_handoff.hpp"

#include <mutex>

namespace tovrinax::llm_swap {
namespace {

std::mutex source_lock;
std::function<LiveTranslationActivity()> activity_source;
std::function<std::optional<LiveAssistantChoice>()> assistant_source;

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

void set_live_assistant_choice_source(std::function<std::optional<LiveAssistantChoice>()> source) {
  std::lock_guard hold(source_lock);
  assistant_source = std::move(source);
}

std::optional<LiveAssistantChoice> live_assistant_model_choice() {
  std::function<std::optional<LiveAssistantChoice>()> source;
  {
    std::lock_guard hold(source_lock);
    source = assistant_source;
  }
  return source ? source() : std::nullopt;
}

}  // namespace tovrinax::llm_swap
