#include "records/meeting_audio_files.hpp"

#include "records/text_basics.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovrinax {
namespace {

constexpr std::array<std::string_view, 10> audio_extensions = {"mp4", "m4a", "wav", "mp3", "ogg",
                                                               "aac", "mkv", "wma", "flac", "webm"};

// The extension after the last "." without it, lower-cased; empty without one.
std::string lower_extension(const std::filesystem::path& path) {
  std::string extension = ascii_lowercase(path.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  return extension;
}

// The listing's plain files (not following links: a link in a meeting folder is not the meeting's
// own file) that `wanted` accepts, in listing order; a failing listing ends the result.
std::vector<std::filesystem::path> plain_files_where(std::filesystem::directory_iterator listing,
                                                     bool (*wanted)(const std::filesystem::path&)) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) break;
    std::error_code type_error;
    if (listing->symlink_status(type_error).type() != std::filesystem::file_type::regular) continue;
    if (wanted(listing->path())) files.push_back(listing->path());
  }
  return files;
}

}  // namespace

bool is_listable_audio_file(const std::filesystem::path& path) {
  constexpr std::array<std::string_view, 3> own_prefixes = {"audio_part", "sources_part", "audio_recovered_"};
  constexpr std::array<std::string_view, 2> own_names = {"audio_full.mp4", "sources_full.m4a"};

  const std::string name = path.filename().string();
  if (name.starts_with('.')) return false;
  const std::string extension = lower_extension(path);
  if (extension.empty() || std::ranges::find(audio_extensions, extension) == audio_extensions.end()) return false;
  if (std::ranges::any_of(own_prefixes, [&](std::string_view prefix) { return name.starts_with(prefix); })) {
    return false;
  }
  return std::ranges::find(own_names, name) == own_names.end();
}

std::vector<std::filesystem::path> list_meeting_audio_files(std::filesystem::directory_iterator listing) {
  return plain_files_where(std::move(listing), is_listable_audio_file);
}

std::vector<std::filesystem::path> list_meeting_audio_part_files(std::filesystem::directory_iterator listing) {
  return plain_files_where(std::move(listing), is_meeting_audio_part_file);
}

bool is_meeting_audio_part_file(const std::filesystem::path& path) {
  const std::string extension = lower_extension(path);
  if (extension.empty() || std::ranges::find(audio_extensions, extension) == audio_extensions.end()) return false;
  const std::string stem = path.stem().string();
  if (stem == "audio") return true;
  std::string_view rest = stem;
  if (!rest.starts_with("audio_part")) return false;
  rest.remove_prefix(10);
  return parse_unsigned<std::uint32_t>(rest).has_value();
}

}  // namespace tovrinax
