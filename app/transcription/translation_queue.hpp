// Where the live transcription hands each finished segment for live translation. Live translation
// installs its queue at start-up; until then a segment goes nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax::transcription {

using LiveTranslationQueue = std::function<void(std::uint64_t sequence_id, const std::string& text,
                                                const std::optional<std::string>& speaker_key, double audio_start,
                                                double audio_end)>;

void set_live_translation_queue(LiveTranslationQueue queue);

// A finished segment with the text the active glossary corrected.
void queue_live_translation(std::uint64_t sequence_id, const std::string& text,
                            const std::optional<std::string>& speaker_key, double audio_start, double audio_end);

}  // namespace tovrinax::transcription
