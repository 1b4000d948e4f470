// The shell's commands (autostart, the MCP server's details, onboarding, the recording bar) and its start-up step: the autostart default.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax {

void register_shell(App& app);

}  // namespace tovrinax
