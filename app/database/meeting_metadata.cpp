#include "database/meeting_metadata.hpp"

#include "platform/paths.hpp"
#include "records/json.hpp"

#include <cmath>
#include <iterator>

namespace tovrinax::database {

namespace {

std::optional<Json> read_metadata(const std::filesystem::path& folder) {
  auto text = platform::read_whole_file(folder / "metadata.json");
  if (!text) return std::nullopt;
  try {
    return parse_json(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

bool counts(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

std::optional<UtcTime> read_meeting_metadata_time(const std::filesystem::path& folder) {
  auto metadata = read_metadata(folder);
  if (!metadata || !metadata->is_object()) return std::nullopt;
  auto it = metadata->find("created_at");
  if (it == metadata->end() || !it->is_string()) return std::nullopt;
  auto time = parse_rfc3339(it->get_ref<const std::string&>());
  if (!time || *time > utc_now()) return std::nullopt;
  return time;
}

std::optional<double> read_meeting_metadata_duration(const std::filesystem::path& folder) {
  auto metadata = read_metadata(folder);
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

}  // namespace tovrinax::database
