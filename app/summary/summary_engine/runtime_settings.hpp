// The context length and attention-cache precision a built-in generation runs with, as the local
// runtime preparation planned them for the free graphics memory. A request carries them
// (`BuiltinGenerationRequest::settings`); one without them runs with its model's own.
#pragma once

#include <cstdint>
#include <string>

namespace tovrinax {

struct BuiltinRuntimeSettings {
  std::string kv;  // "f16", "q8_0" or "q4_0"
  std::uint32_t context = 0;
  bool operator==(const BuiltinRuntimeSettings&) const = default;
};

}  // namespace tovrinax
