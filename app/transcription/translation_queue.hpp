// Where the live transcription hands each finished segment for live translation. Live translation
// (above this room) places its queue in the App's state; without it a segment goes nowhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::transcription {

// A finished segment, its text corrected by the active glossary.
struct LiveTranslationSegment {
  std::uint64_t sequence_id = 0;
  std::string text;
  std::optional<std::string> speaker_key;
  double audio_start = 0;
  double audio_end = 0;
};

struct LiveTranslationQueue {
  std::function<void(const LiveTranslationSegment& segment)> queue;
};

// Hands a finished segment to the App's live translation and returns at once.
void queue_live_translation(App& app, const LiveTranslationSegment& segment);

}  // namespace tovrinax::transcription
