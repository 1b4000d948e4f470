/*
 * Writes the sequence number of a finished segment to the debug log and leaves its text, speaker
 * and times unused.
 */
#include "transcription/pending_services.hpp"

#include "core/log.hpp"

namespace tovrinax::transcription {

void queue_live_translation(std::uint64_t sequence_id, const std::string&, const std::optional<std::string>&, double,
                            double) {
  LOG_DEBUG("app_lib::transcription", "Live translation is not available in this version; sequence_id={}", sequence_id);
}

}  // namespace tovrinax::transcription
