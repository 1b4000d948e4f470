// Which files in a meeting folder are the meeting's audio (as opposed to the recorder's own
// intermediate parts and joined files).
#pragma once

#include <filesystem>
#include <vector>

namespace tovrinax {

// True for a name not starting with "." whose lower-cased extension is mp4, m4a, wav, mp3, ogg,
// aac, mkv, wma, flac or webm, unless it is one of the recorder's own files ("audio_part…",
// "sources_part…", "audio_recovered_…", "audio_full.mp4", "sources_full.m4a").
bool is_listable_audio_file(const std::filesystem::path& path);

// The full paths of the listing's plain files that is_listable_audio_file accepts, in listing
// order. A failing listing ends the result; it never throws.
std::vector<std::filesystem::path> list_meeting_audio_files(std::filesystem::directory_iterator listing);

// A meeting's own recorded audio: "audio" or "audio_part{n}" (n an optional "+" and digits that fit
// 32 bits) with one of the ten audio extensions above, in any letter case.
bool is_meeting_audio_part_file(const std::filesystem::path& path);
// The full paths of the listing's plain files that is_meeting_audio_part_file accepts, in listing
// order; never throws.
std::vector<std::filesystem::path> list_meeting_audio_part_files(std::filesystem::directory_iterator listing);

}  // namespace tovrinax
