// Services of features this version does not have yet, called where the machine profile needs
// them: the usage records of model work per meeting (a usage session begins with each recording and
// notes the peak GPU memory). They do nothing today and say so once in the log.
#pragma once

#include <cstdint>

namespace tovrinax::machine_profile {

void begin_usage_session();
void note_peak_vram(std::uint64_t used_mb);

}  // namespace tovrinax::machine_profile
