#include "audio/import_flags.hpp"

namespace tovrinax::audio {

std::atomic<bool> IMPORT_IN_PROGRESS{false};
std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS{false};

}  // namespace tovrinax::audio
