#include "transcription/translation_queue.hpp"

#include <mutex>

namespace tovrinax::transcription {
namespace {

std::mutex queue_lock;
LiveTranslationQueue installed;

}  // namespace

void set_live_translation_queue(LiveTranslationQueue queue) {
  std::lock_guard hold(queue_lock);
  installed = std::move(queue);
}

void queue_live_translation(std::uint64_t sequence_id, const std::string& text,
                            const std::optional<std::string>& speaker_key, double audio_start, double audio_end) {
  LiveTranslationQueue queue;
  {
    std::lock_guard hold(queue_lock);
    queue = installed;
  }
  if (queue) queue(sequence_id, text, speaker_key, audio_start, audio_end);
}

}  // namespace tovrinax::transcription
