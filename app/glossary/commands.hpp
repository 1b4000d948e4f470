// The commands through which the project page edits a glossary.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::glossary {

// "glossary_list", "glossary_save", "glossary_delete", "glossary_import_text", "glossary_import_terms",
// "glossary_import_csv"
void register_glossary_commands(CommandTable& table);

}  // namespace tovrinax::glossary
