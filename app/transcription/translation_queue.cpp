#include "transcription/translation_queue.hpp"

#include "core/app.hpp"

namespace tovrinax::transcription {

void queue_live_translation(App& app, const LiveTranslationSegment& segment) {
  if (auto live = app.state().try_get<LiveTranslationQueue>(); live && live->queue) live->queue(segment);
}

}  // namespace tovrinax::transcription
