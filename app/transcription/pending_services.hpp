// Services of features this version does not have yet that the live transcription hands its
// segments to; today each does nothing but log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax::transcription {

// Live translation of a finished segment, given the text the active glossary corrected.
void queue_live_translation(std::uint64_t sequence_id, const std::string& text,
                            const std::optional<std::string>& speaker_key, double audio_start, double audio_end);

}  // namespace tovrinax::transcription
