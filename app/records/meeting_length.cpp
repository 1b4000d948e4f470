#include "records/meeting_length.hpp"

#include "records/whole_file.hpp"

#include <cmath>
#include <iterator>
#include <string>

namespace tovrinax {
namespace {

bool counts(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

std::optional<Json> read_meeting_metadata_json(const std::filesystem::path& folder) {
  auto text = read_file(folder / "metadata.json");
  if (!text) return std::nullopt;
  try {
    return parse_json(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> recorded_audio_seconds(const std::filesystem::path& folder) {
  auto metadata = read_meeting_metadata_json(folder);
  if (!metadata || !metadata->is_object()) return std::nullopt;
  std::optional<double> best;
  auto consider = [&best](double value) {
    if (counts(value) && (!best || value > *best)) best = value;
  };
  if (auto it = metadata->find("duration_seconds"); it != metadata->end() && it->is_number())
    consider(it->get<double>());
  if (auto parts = metadata->find("parts"); parts != metadata->end() && parts->is_array()) {
    for (const auto& part : *parts) {
      if (!part.is_object()) continue;
      auto duration = part.find("duration_seconds");
      if (duration == part.end() || !duration->is_number()) continue;
      auto offset = part.find("offset_seconds");
      double start = offset != part.end() && offset->is_number() ? offset->get<double>() : 0.0;
      consider(start + duration->get<double>());
    }
  }
  return best;
}

std::optional<double> meeting_length_seconds(std::optional<double> recorded_audio, std::optional<double> last_line_end) {
  if (recorded_audio && counts(*recorded_audio)) return recorded_audio;
  if (last_line_end && counts(*last_line_end)) return last_line_end;
  return std::nullopt;
}

std::optional<double> meeting_length_seconds(const std::optional<std::filesystem::path>& folder,
                                             std::optional<double> last_line_end) {
  std::optional<double> audio;
  if (folder && !folder->empty()) audio = recorded_audio_seconds(*folder);
  return meeting_length_seconds(audio, last_line_end);
}

}  // namespace tovrinax
