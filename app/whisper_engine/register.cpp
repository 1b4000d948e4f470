/*
 * Adds the engine's two command sets to the app, then the managed state its parallel processing
 * uses.
 */
#include "whisper_engine/register.hpp"

#include "core/app.hpp"
#include "whisper_engine/commands.hpp"
#include "whisper_engine/parallel_commands.hpp"
#include "whisper_engine/parallel_processor.hpp"

namespace tovrinax::whisper {

void register_whisper_engine(App& app) {
  register_whisper_commands(app.commands());
  register_parallel_processing_commands(app.commands());
  // The flag is worked out here and captured by value, so making a monitor later needs no App.
  app.state().manage(std::make_shared<ParallelProcessorState>(
      [release_candidate = is_release_candidate(app.config())] { return new_system_monitor(release_candidate); }));
}

}  // namespace tovrinax::whisper
