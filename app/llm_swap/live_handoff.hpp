// The hand-off of the shared local model between live translation and the live assistant. Live
// translation reports whether it is on and busy; the live assistant holds back its own model
// tasks by that report, and names the provider and model it would use so that the settings page
// can warn when both land on one local model. The assistant side is not in this version: it
// reports itself off.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::llm_swap {

struct LiveTranslationActivity {
  bool active = false;  // live translation is on
  bool busy = false;    // it has queued work, a request under way, or had one within 3 s
};

// Live translation's report, as live translation (above this room) places it in the App's state.
struct LiveTranslationActivitySource {
  std::function<LiveTranslationActivity()> report;
};
// The App's report; (false, false) without its source.
LiveTranslationActivity live_translation_activity(App& app);

// How many model tasks the live assistant may run at once with `limit` as its own limit: one fewer
// while translation is on, except that a limit of one stays one while translation is idle and
// becomes none while it is busy.
std::size_t live_assistant_task_limit(std::size_t limit, LiveTranslationActivity activity);

// The live assistant's provider and model settings, when it is on and runs on a local provider.
struct LiveAssistantChoice {
  std::string provider;
  std::string model;
};
// The live assistant's choice, as the live assistant (above this room) places it in the App's state.
struct LiveAssistantChoiceSource {
  std::function<std::optional<LiveAssistantChoice>()> choice;
};
// The App's choice; without its source the assistant counts as off.
std::optional<LiveAssistantChoice> live_assistant_model_choice(App& app);

}  // namespace tovrinax::llm_swap
