// The sampling values of a "generate" line: the desktop program writes them (sidecar_protocol.hpp)
// and the built-in model's helper reads them (brindle/src/protocol.hpp), so both take this one
// struct. An absent value leaves llama.cpp's sampler neutral.
#pragma once

#include <cstdint>
#include <optional>

namespace tovrinax {

struct SamplingValues {
  std::optional<float> temperature;
  std::optional<std::int32_t> top_k;
  std::optional<float> top_p;
  std::optional<float> presence_penalty;
  std::optional<float> frequency_penalty;
  std::optional<float> repeat_penalty;
  std::optional<std::int32_t> penalty_last_n;
};

}  // namespace tovrinax
