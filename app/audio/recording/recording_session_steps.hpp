// What the files of the recording session share inside audio/recording: the session and the
// services as the App holds them, the log targets, the refusals' texts, and the replacement of a
// source's stream that both the microphone fallback and the reconnection use.
#pragma once

#include "audio/recording/recording_session.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tovrinax::audio {

inline constexpr std::string_view recording_session_log = "app_lib::audio::recording_commands";
inline constexpr std::string_view core_target = "app_lib";
inline constexpr std::string_view events_target = "app_lib::audio::recording_commands";

// The app's one session, made on first use and handed to the load guard as the recording it watches.
std::shared_ptr<RecordingSession> shared_session(App& app);
// The registered services, or the defaults when none are.
RecordingServices services_of(App& app);

// Replaces the running recording's stream of one source with a new one on `device`: the old one
// is stopped first, outside the manager's lock, and the new one kept only while the same
// recording still runs. `what` names the change in errors ("mic hot-swap", "reconnect").
std::expected<void, std::string> replace_source_stream(RecordingSession& session, DeviceType source,
                                                       std::shared_ptr<const AudioDevice> device,
                                                       const std::shared_ptr<RecordingState>& state,
                                                       std::string_view what);

}  // namespace tovrinax::audio
