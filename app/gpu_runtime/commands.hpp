// The speed-up pack's commands: its status, the full check, removing older packs, choosing and
// installing an archive, deleting the pack, opening the runtime root, dismissing the download
// request, and the download.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::gpu_runtime {

void register_gpu_runtime_commands(CommandTable& table);

}  // namespace tovrinax::gpu_runtime
