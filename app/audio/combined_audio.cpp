/*
 * Joins the audio of a meeting's parts into combined files, records what each was built from, and
 * picks the file to use for a folder. A build checks the part files, takes their signature, runs
 * FFmpeg into a temporary file, puts that in place of the old output and finally writes the index.
 * A lookup goes the other way: it computes the signature again from the files in the index entry
 * and accepts the combined file only if the two are equal. Silent parts have no file and pass
 * through the same lists as "silence:" names, so each step has to tell them from real file names.
 */
#include "audio/combined_audio.hpp"
#include "audio/ffmpeg.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/meeting_audio_files.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <chrono>
#include <fstream>

#include <fmt/format.h>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view combined_audio_log = "app_lib::audio::recording_parts";

// Swaps only the last extension: "audio_full.mp4" with "building.m4a" becomes
// "audio_full.building.m4a", in the same folder.
fs::path with_extension(fs::path path, const std::string& extension) {
  path.replace_extension(extension);
  return path;
}

constexpr std::string_view silence_prefix = "silence:";

// The codec, sample rate and channel layout FFmpeg reports for a file's first audio track ("aac
// (LC) (mp4a / 0x6134706D), 48000 Hz, mono"), or none.
std::optional<std::string> audio_track_form(const fs::path& ffmpeg, const fs::path& file) {
  // FFmpeg exits with an error when it is given no output file, so the exit status says nothing
  // here and only the printed text is used.
  auto result = platform::run_process({ffmpeg, {"-hide_banner", "-i", ffmpeg_file_argument(file)}});
  if (!result) return std::nullopt;
  constexpr std::string_view marker = "Audio: ";
  auto at = result->err.find(marker);
  if (at == std::string::npos) return std::nullopt;
  auto line = std::string_view(result->err).substr(at + marker.size());
  line = line.substr(0, line.find('\n'));
  std::size_t end = 0;
  // Finds the third ", " and cuts there. "aac (LC), 48000 Hz, mono, fltp, 128 kb/s" gives "aac
  // (LC), 48000 Hz, mono", so a different bit rate does not make two tracks differ. With exactly
  // two separators the whole line is the form; with fewer there is none.
  for (int field = 0; field < 3; ++field) {
    end = line.find(", ", end);
    if (end == std::string_view::npos) return field == 2 ? std::optional(std::string(line)) : std::nullopt;
    if (field < 2) end += 2;
  }
  return std::string(line.substr(0, end));
}

// A stream copy joins only tracks of one form: the MP4 concatenation takes the first file's
// sample rate and channel layout for all, so a part recorded or imported at another rate or with
// other channels came out garbled or cut short.
bool stream_copy_possible(const fs::path& ffmpeg, const std::vector<fs::path>& inputs) {
  std::optional<std::string> form;
  for (const auto& input : inputs) {
    auto extension = ascii_lowercase(input.extension().string());
    if (extension != ".mp4" && extension != ".m4a") return false;
    auto this_form = audio_track_form(ffmpeg, input);
    // A track whose form cannot be read rules out the copy, since nothing then shows that it
    // matches the others. Comparing with the previous form is enough, as every earlier one was
    // equal to it.
    if (!this_form || (form && *form != *this_form)) return false;
    form = std::move(this_form);
  }
  return true;
}
}  // namespace

std::string silence_part_name(double seconds) {
  // 12.5 becomes "silence:12.500"; a negative, infinite or NaN length becomes "silence:0.000".
  // silence_part_seconds can therefore read back each name made here.
  return fmt::format("{}{:.3f}", silence_prefix, std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0);
}

std::optional<double> silence_part_seconds(std::string_view name) {
  if (!name.starts_with(silence_prefix)) return std::nullopt;
  name.remove_prefix(silence_prefix.size());
  double seconds = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), seconds);
  // The whole rest of the name must be a number: "silence:5.000" gives 5, while "silence:5s" gives
  // none and is then handled as a file name. The finite check is needed because from_chars also
  // accepts "inf" and "nan".
  if (error != std::errc() || end != name.data() + name.size() || !std::isfinite(seconds) || seconds < 0)
    return std::nullopt;
  return seconds;
}

// The order of the files is part of the signature, so the same parts in another order do not
// match. An example is "a.mp4:2048:1700000000|silence:5.000".
std::optional<std::string> part_files_signature(const fs::path& folder, const std::vector<std::string>& files) {
  std::string signature;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (silence_part_seconds(files[i])) {
      if (i > 0) signature += '|';
      signature += files[i];
      continue;
    }
    std::error_code error;
    auto path = folder / files[i];
    auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    auto modified = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    // The file clock's epoch depends on the platform, so the time is converted to the system clock
    // before it is written as a number. It is then cut to whole seconds, and a time before 1970
    // yields no signature.
    auto since_epoch = fs::file_time_type::clock::to_sys(modified).time_since_epoch();
    if (since_epoch.count() < 0) return std::nullopt;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (i > 0) signature += '|';
    signature += files[i] + ":" + std::to_string(size) + ":" + std::to_string(seconds);
  }
  return signature;
}

std::expected<void, std::string> join_part_audio_files(FfmpegLocation& ffmpeg_at, const fs::path& folder,
                                                       const std::vector<std::string>& parts, const fs::path& output) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg not found"));
  // Both attempts below write to this temporary name, so the old output stays untouched until a
  // join has succeeded.
  auto building = with_extension(output, "building.m4a");
  std::vector<fs::path> inputs;
  bool silent_part = false;
  for (const auto& part : parts) {
    silent_part = silent_part || silence_part_seconds(part).has_value();
    // A silence also gets an entry, a path that is never opened. It keeps inputs[i] and parts[i]
    // on the same part, which the filter loop relies on.
    inputs.push_back(folder / part);
  }
  bool copied = false;
  // A silence has no file to copy from, so one silent part sends the whole join through the
  // encoder.
  if (!silent_part && stream_copy_possible(*ffmpeg, inputs)) {
    auto list = with_extension(output, "concat.txt");
    std::vector<fs::path> canonical;
    for (const auto& input : inputs) {
      std::error_code error;
      canonical.push_back(fs::canonical(input, error));
      if (error) return std::unexpected(error.message());
    }
    std::error_code unresolved;
    auto contents = TRY(ffmpeg_concat_list(canonical, fs::canonical(list.parent_path(), unresolved)));
    {
      // The inner block closes the file before FFmpeg starts, and the flush brings a write error
      // to light while it can still be reported.
      std::ofstream out(list, std::ios::binary | std::ios::trunc);
      out << contents;
      if (!out.flush()) return std::unexpected("Failed to write " + list.string());
    }
    // The first sound track of each part, which the part's decode hears and the filter below takes
    // ("[i:a]"): left to itself, FFmpeg copies the one marked as the file's default.
    auto result = platform::run_process({*ffmpeg,
                                         {"-hide_banner", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                                          ffmpeg_file_argument(list), "-map", "0:a:0", "-c", "copy", "-f", "mp4", "-y",
                                          ffmpeg_file_argument(building)}});
    platform::remove_file_quietly(list);
    // A failed copy is not an error for the caller. The join falls through to the encoder, whose
    // "-y" lets it overwrite whatever the copy left behind.
    copied = result && result->status.success();
  }
  if (!copied) {
    std::vector<std::string> arguments{"-hide_banner", "-v", "error"};
    std::string filter;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // FFmpeg applies input options to the next "-i", so these must come before it. anullsrc has
      // no end of its own; "-t" gives it the length of the silence.
      if (auto seconds = silence_part_seconds(parts[i]))
        for (std::string argument : {std::string("-f"), std::string("lavfi"), std::string("-t"), fmt::format("{:.3f}", *seconds)})
          arguments.push_back(std::move(argument));
      arguments.push_back("-i");
      arguments.push_back(silence_part_seconds(parts[i]) ? std::string("anullsrc=r=48000:cl=mono")
                                                         : ffmpeg_file_argument(inputs[i]));
      // Collects one input label per part, in order. For a file followed by a silence the finished
      // filter is "[0:a][1:a]concat=n=2:v=0:a=1[a]": two segments, no video and one audio output,
      // which "-map [a]" then selects.
      filter += "[" + std::to_string(i) + ":a]";
    }
    filter += "concat=n=" + std::to_string(inputs.size()) + ":v=0:a=1[a]";
    // The format is named explicitly, so the container does not depend on the ".m4a" of the
    // temporary name.
    for (std::string argument : {std::string("-filter_complex"), filter, std::string("-map"), std::string("[a]"),
                                 std::string("-c:a"), std::string("aac"), std::string("-b:a"), std::string("128k"),
                                 std::string("-f"), std::string("mp4"), std::string("-y"), ffmpeg_file_argument(building)})
      arguments.push_back(std::move(argument));
    auto result = platform::run_process({*ffmpeg, std::move(arguments)});
    if (!result) return std::unexpected(result.error().message);
    if (!result->status.success()) {
      platform::remove_file_quietly(building);
      return std::unexpected("FFmpeg concat failed: " + ffmpeg_error_text(result->err));
    }
  }
  auto placed = platform::place_written_file(building, output);
  // The placing can report an error although the new file is already in place. Only when it is not
  // in place does the join fail; otherwise the error is logged below and the join counts as done.
  if (!platform::stands_in_place(placed)) {
    platform::remove_file_quietly(building);
    return std::unexpected(placed.error().text);
  }
  if (!placed) LOG_WARN(combined_audio_log, "{}; the combined audio is kept", placed.error().text);
  LOG_INFO(combined_audio_log, "Built combined audio from {} parts", inputs.size());
  return {};
}

std::expected<std::optional<FullEntry>, std::string> build_full_audio_file(FfmpegLocation& ffmpeg_at,
                                                                           const fs::path& folder,
                                                                           const std::vector<std::string>& files,
                                                                           const std::string& name) {
  auto output = folder / name;
  auto is_silence = [](const std::string& file) { return silence_part_seconds(file).has_value(); };
  // A list of silences alone is not worth a file, so at least one entry must be real audio.
  // Silences are exempt from the file check, because nothing exists under their names.
  bool all_there = files.size() >= 2 && !std::all_of(files.begin(), files.end(), is_silence) &&
                   std::all_of(files.begin(), files.end(), [&](const std::string& file) {
                     std::error_code error;
                     return is_silence(file) || fs::is_regular_file(folder / file, error);
                   });
  if (!all_there) {
    // Removes the file of an earlier build, which no longer belongs to this list of parts. The
    // empty result is a success and clears the index entry; an error, by contrast, stops the
    // rebuild.
    platform::remove_file_quietly(output);
    return std::optional<FullEntry>();
  }
  // Taken before the join on purpose. If a part changes while FFmpeg is running, the recorded
  // signature is the older one, and a later lookup rejects the combined file instead of trusting
  // it.
  auto signature = part_files_signature(folder, files);
  if (!signature) return std::unexpected(std::string("part file missing"));
  TRY(join_part_audio_files(ffmpeg_at, folder, files, output));
  return std::optional<FullEntry>(FullEntry{files, *signature});
}

std::expected<void, std::string> build_full_audio_files(FfmpegLocation& ffmpeg_at, const fs::path& folder,
                                                        const std::vector<std::string>& audio_files,
                                                        const std::vector<std::string>& sources_files) {
  // Starts from the index on disk so that only the two entries set below change. It is written
  // back after both builds have returned without an error.
  auto index = read_full_audio_index(folder);
  auto audio = TRY(build_full_audio_file(ffmpeg_at, folder, audio_files, "audio_full.mp4"));
  index.audio = audio;
  auto sources = TRY(build_full_audio_file(ffmpeg_at, folder, sources_files, "sources_full.m4a"));
  index.sources = sources;
  return write_full_audio_index(folder, index);
}

std::optional<fs::path> find_existing_part_audio(const fs::path& folder, const std::string& name,
                                                 const std::optional<FullEntry>& entry) {
  if (!entry) return std::nullopt;
  auto path = folder / name;
  std::error_code error;
  // An entry with fewer than two files is refused, in line with the rule that
  // build_full_audio_file follows when it creates one.
  if (!fs::is_regular_file(path, error) || entry->files.size() < 2) return std::nullopt;
  auto signature = part_files_signature(folder, entry->files);
  // If a part grows from 2048 to 4096 bytes, the signatures differ and the combined file is passed
  // over. Only files listed in the entry are compared, so a newly added part takes effect only
  // after a rebuild of the index.
  if (!signature || *signature != entry->signature) return std::nullopt;
  return path;
}

std::optional<fs::path> find_folder_audio_file(const fs::path& folder) {
  // The order is the preference: with both "audio.mp4" and "audio.wav" present, the first is
  // returned.
  constexpr std::array<std::string_view, 10> names = {"audio.mp4", "audio.m4a", "audio.wav",     "audio.mp3", "audio.flac",
                                                      "audio.ogg", "recording.mp4", "audio.mkv", "audio.webm", "audio.wma"};
  std::error_code error;
  for (auto name : names)
    if (fs::is_regular_file(folder / name, error)) return folder / name;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  auto files = list_meeting_audio_files(std::move(listing));
  // A directory listing has no fixed order, so sorting makes the choice repeatable. The stable
  // partition then moves "sources.m4a" to the end without disturbing the rest: "b.ogg",
  // "sources.m4a", "voice.mp3" becomes "b.ogg", "voice.mp3", "sources.m4a", and "b.ogg" is
  // returned.
  std::sort(files.begin(), files.end());
  std::stable_partition(files.begin(), files.end(), [](const fs::path& file) { return file.filename() != "sources.m4a"; });
  if (files.empty()) return std::nullopt;
  return files.front();
}

std::optional<fs::path> find_meeting_audio_file(const fs::path& folder) {
  // The index is read again on each call, so a rebuild is noticed by the next lookup.
  if (auto full = find_existing_part_audio(folder, "audio_full.mp4", read_full_audio_index(folder).audio)) return full;
  return find_folder_audio_file(folder);
}

}  // namespace tovrinax::audio
