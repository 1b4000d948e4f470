/*
 * Adds the usage commands and has "recording-started" begin a session in the app's UsageBook,
 * which the listener keeps alive through its shared pointer.
 */
#include "usage/register.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "usage/commands.hpp"
#include "usage/usage_state.hpp"

namespace tovrinax::usage {

void register_usage(App& app) {
  register_usage_commands(app.commands());
  app.events().listen("recording-started", [book = usage_book(app)](const Json&) { book->begin_session(); });
}

}  // namespace tovrinax::usage
