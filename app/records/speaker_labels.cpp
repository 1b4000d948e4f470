#include "records/speaker_labels.hpp"

#include "records/text_basics.hpp"

#include <fmt/format.h>

namespace tovrinax {

std::map<std::string, std::string> build_speaker_labels(std::span<const std::string> speaker_keys,
                                                        const std::map<std::string, std::string>& display_names) {
  std::map<std::string, std::string> labels;
  for (std::size_t i = 0; i < speaker_keys.size(); ++i) {
    const std::string& key = speaker_keys[i];
    std::string_view name;
    if (auto found = display_names.find(key); found != display_names.end()) name = trim_whitespace(found->second);
    // Named speakers still take up their position, so numbers match the order of the list.
    labels.insert_or_assign(key, name.empty() ? fmt::format("Speaker {}", i + 1) : std::string(name));
  }
  return labels;
}

}  // namespace tovrinax
