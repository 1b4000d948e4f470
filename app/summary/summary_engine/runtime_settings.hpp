// The context length and attention-cache precision a built-in generation runs with, as the local
// runtime preparation planned them for the free graphics memory (or, without a graphics card, for
// the computer's own). A request carries them
// (`BuiltinGenerationRequest::settings`); one without them runs with its model's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax {

// The computer's memory, in MiB, that the model would need with the smallest context and that is free.
struct MemoryShortfall {
  std::uint64_t need_mib = 0;
  std::uint64_t free_mib = 0;
  bool operator==(const MemoryShortfall&) const = default;
};

struct BuiltinRuntimeSettings {
  std::string kv;  // "f16", "q8_0" or "q4_0"
  std::uint32_t context = 0;
  // The model runs on the processor and the computer's free memory does not hold it even with the
  // smallest context: the request is refused, with these figures, before the helper is started.
  std::optional<MemoryShortfall> short_of_memory;
  bool operator==(const BuiltinRuntimeSettings&) const = default;
};

}  // namespace tovrinax
