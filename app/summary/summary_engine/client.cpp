#include "summary/summary_engine/client.hpp"

namespace tovrinax {

// No helper program ships with this build yet, so every generation ends where the search for it
// would: at the text that tells how to provide one.
std::expected<std::string, std::string> run_builtin_generation(std::string_view, std::string_view, std::string_view,
                                                               std::optional<std::stop_token> cancel,
                                                               const std::filesystem::path&) {
  if (cancel && cancel->stop_requested()) return std::unexpected(std::string("Generation cancelled before starting"));
  return std::unexpected(std::string(
      "brindle binary not found. Build with 'cd brindle && cmake --build build --config Release' or set TOVRINAX_BRINDLE env var."));
}

}  // namespace tovrinax
