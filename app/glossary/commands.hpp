// The commands through which the project page edits a glossary.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::glossary {

// "glossary_list", "glossary_save", "glossary_delete"
void register_glossary_commands(CommandTable& table);

}  // namespace tovrinax::glossary
