// The context length and attention-cache precision a built-in generation runs with, as the local
// runtime preparation planned them for the free graphics memory. A summary runs its generations
// with them in scope:
//
//   run_with_builtin_settings(settings, [&] { return summarize(...); });
//
// The scope belongs to the calling thread alone: work handed to other threads does not see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tovrinax {

struct BuiltinRuntimeSettings {
  std::string kv;  // "f16", "q8_0" or "q4_0"
  std::uint32_t context = 0;
  bool operator==(const BuiltinRuntimeSettings&) const = default;
};

// The settings in scope on this thread.
std::optional<BuiltinRuntimeSettings> current_builtin_settings();

class BuiltinSettingsScope {
 public:
  explicit BuiltinSettingsScope(BuiltinRuntimeSettings settings);
  ~BuiltinSettingsScope();
  BuiltinSettingsScope(const BuiltinSettingsScope&) = delete;
  BuiltinSettingsScope& operator=(const BuiltinSettingsScope&) = delete;

 private:
  std::optional<BuiltinRuntimeSettings> former_;
};

template <class F>
auto run_with_builtin_settings(BuiltinRuntimeSettings settings, F&& work) {
  BuiltinSettingsScope scope(std::move(settings));
  return std::forward<F>(work)();
}

}  // namespace tovrinax
