// The meeting page's commands for the enrichment of its own notes: the status record and a new pass.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::notes_enrichment {

// "notes_enrich_get" and "notes_enrich_retry".
void register_notes_enrichment_commands(CommandTable& table);

}  // namespace tovrinax::notes_enrichment
