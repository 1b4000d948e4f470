// The audio import and retranscription room: its commands.
#pragma once

#include <filesystem>
#include <vector>

namespace tovrinax {
class App;
class CommandContext;
namespace platform {
struct OpenFileOptions;
}
}  // namespace tovrinax

namespace tovrinax::audio_import {

void register_audio_import(App& app);

// The recordings the user picks in the file dialog (several when `options.multiple`), waited for
// on the blocking pool; none when the dialog was closed. A dialog that fails instead is refused
// with the sentence to try again, its own words going to the log.
std::vector<std::filesystem::path> pick_recordings(CommandContext& ctx, const platform::OpenFileOptions& options);

}  // namespace tovrinax::audio_import
