/*
 * Connects the live assistant to the App: commands at once, a source for its current model choice,
 * and the state itself when the App starts.
 */
#include "copilot/register.hpp"

#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "copilot/settings.hpp"
#include "core/app.hpp"
#include "llm_swap/live_handoff.hpp"

namespace tovrinax::copilot {

void register_copilot(App& app) {
  register_copilot_commands(app.commands());
  app.state().manage(std::make_shared<llm_swap::LiveAssistantChoiceSource>(
      llm_swap::LiveAssistantChoiceSource{[&app]() -> std::optional<llm_swap::LiveAssistantChoice> {
        // Looked up on each call, because the state is set up only at start-up; until then there
        // is no choice to report. The App is held by reference and must outlive this source.
        auto state = copilot_state(app);
        if (!state) return std::nullopt;
        auto settings = snapshot_copilot_settings(*state);
        if (!settings.enabled || is_online_provider(settings.provider)) return std::nullopt;
        return llm_swap::LiveAssistantChoice{settings.provider, settings.model};
      }}));
  app.on_start(StartStage::before_database, init_copilot);
}

}  // namespace tovrinax::copilot
