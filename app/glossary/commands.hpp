// The commands through which the pages edit a glossary and drive its pass over a meeting.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::glossary {

// The project page's glossary_list/save/delete/import_text/import_terms/import_csv, the meeting
// page's glossary_prepare_meeting/reapply/meeting_status/revert_correction/revert_all, and the
// transcript editor's glossary_remember_correction/undo_correction.
void register_glossary_commands(CommandTable& table);

}  // namespace tovrinax::glossary
