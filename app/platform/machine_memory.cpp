#include "platform/machine_memory.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace tovrinax::platform {

std::optional<MemoryFigures> read_memory_figures(const std::filesystem::path& root) {
  std::ifstream in(root / "proc" / "meminfo");
  std::optional<std::uint64_t> total_kib, available_kib;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t value = 0;
    if (!(fields >> name >> value)) continue;
    if (name == "MemTotal:") total_kib = value;
    if (name == "MemAvailable:") available_kib = value;
  }
  if (!total_kib || !available_kib) return std::nullopt;
  return MemoryFigures{*total_kib / 1024, *available_kib / 1024};
}

std::filesystem::path system_figures_root(const char* variable, bool release_candidate) {
  if (release_candidate && variable && *variable) return variable;
  return "/";
}

}  // namespace tovrinax::platform
