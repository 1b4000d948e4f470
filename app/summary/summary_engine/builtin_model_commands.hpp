// The commands of the built-in language models: the catalogue and its recommendation, the model
// manager's list, downloads, deletions and rescans, the models root and the external sources.
#pragma once

namespace tovrinax {

class CommandTable;

void register_builtin_model_commands(CommandTable& table);

}  // namespace tovrinax
