// The names the transcription settings store for the local speech engines. Stored rows and the
// settings page hold these exact strings, so they never change.
#pragma once

#include <string_view>

namespace tovrinax::speech_providers {

// The whisper engine with a model it loads.
inline constexpr std::string_view local_whisper = "localWhisper";
// The speech helper (kestrune) with one of its models.
inline constexpr std::string_view sherpa = "sherpa";
// Retired: a stored "parakeet" reads as the speech helper with SenseVoice.
inline constexpr std::string_view parakeet = "parakeet";

}  // namespace tovrinax::speech_providers
