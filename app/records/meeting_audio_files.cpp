#include "records/meeting_audio_files.hpp"

#include "records/text_basics.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace tovrinax {

bool is_listable_audio_file(const std::filesystem::path& path) {
  constexpr std::array<std::string_view, 10> audio_extensions = {"mp4", "m4a", "wav", "mp3", "ogg",
                                                                 "aac", "mkv", "wma", "flac", "webm"};
  constexpr std::array<std::string_view, 3> own_prefixes = {"audio_part", "sources_part", "audio_recovered_"};
  constexpr std::array<std::string_view, 2> own_names = {"audio_full.mp4", "sources_full.m4a"};

  const std::string name = path.filename().string();
  if (name.starts_with('.')) return false;
  std::string extension = ascii_lowercase(path.extension().string());
  if (extension.empty()) return false;
  extension.erase(0, 1);  // the dot
  if (std::ranges::find(audio_extensions, extension) == audio_extensions.end()) return false;
  if (std::ranges::any_of(own_prefixes, [&](std::string_view prefix) { return name.starts_with(prefix); })) {
    return false;
  }
  return std::ranges::find(own_names, name) == own_names.end();
}

std::vector<std::filesystem::path> list_meeting_audio_files(std::filesystem::directory_iterator listing) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    if (error) break;
    // Not following links: a link in a meeting folder is not the meeting's own file.
    std::error_code type_error;
    if (listing->symlink_status(type_error).type() != std::filesystem::file_type::regular) continue;
    if (is_listable_audio_file(listing->path())) files.push_back(listing->path());
  }
  return files;
}

}  // namespace tovrinax
