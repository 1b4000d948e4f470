// The live assistant's commands of the pages, and its settings change for other features.
#pragma once

#include "core/event_names.hpp"
#include "records/copilot_settings.hpp"

#include <expected>
#include <string>

namespace tovrinax {
class App;
class CommandTable;
}

namespace tovrinax::copilot {

void register_copilot_commands(CommandTable& table);

// Puts new settings in force at once (during a recording too), saves "live_copilot.json" and
// tells the pages ("copilot-settings-changed"); the stored settings are answered. Fails with
// "Pip 助理尚未初始化" before the assistant started, or with the save's error.
std::expected<CopilotSettings, std::string> set_copilot_settings(App& app, CopilotSettings settings);

}  // namespace tovrinax::copilot

namespace tovrinax {
template <> struct EventPayload<"copilot-settings-changed"> : Carries<CopilotSettings> {};
}  // namespace tovrinax
