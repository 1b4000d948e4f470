#include "api/api.hpp"

#include "api/command_support.hpp"

namespace tovrinax {

void register_api_commands(CommandTable& table) {
  api::register_meeting_commands(table);
  api::register_meeting_audio_commands(table);
  api::register_speaker_commands(table);
  api::register_settings_commands(table);
  api::register_backend_commands(table);
  api::register_open_commands(table);
  api::register_endpoint_probe_command(table);
}

}  // namespace tovrinax
