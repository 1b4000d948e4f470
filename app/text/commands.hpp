// The commands of the interface language and message catalogue module.
#pragma once

namespace tovrinax {
class CommandTable;

// `ui_language_set`, `ui_language_choice`, `output_language_set` and `set_language_preference`.
void register_text_commands(CommandTable& table);

}  // namespace tovrinax
