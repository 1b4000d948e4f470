// The meetings data interface: the commands through which the pages save a finished transcript as
// a meeting, list, open, rename and delete meetings, page through and search transcripts, name
// speakers, open folders and outside links, keep the summary-model, transcription and custom
// endpoint settings, and check the backend server.
#pragma once

namespace tovrinax {
class CommandTable;

void register_api_commands(CommandTable& table);

}  // namespace tovrinax
