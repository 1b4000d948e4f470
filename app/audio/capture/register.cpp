/*
 * Hands the app's command registry to register_audio_commands, which does the registering.
 */
#include "audio/capture/register.hpp"

#include "audio/capture/commands.hpp"
#include "core/app.hpp"

namespace tovrinax::audio {

void register_audio_capture(App& app) { register_audio_commands(app.commands()); }

}  // namespace tovrinax::audio
