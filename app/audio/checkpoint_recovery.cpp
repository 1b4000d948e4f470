/*
 * Rebuilds a meeting's audio from the MP4 pieces in its ".checkpoints" folder, reports whether
 * such pieces exist, and deletes them once they are no longer needed. Recovery seals leftover
 * pending audio, lists and sorts the pieces, joins them into one file and then marks the meeting's
 * metadata as recovered. That mark is what cleanup reads before it deletes a folder that still
 * holds pieces, so recovery has to come before cleanup. The three operations are also registered
 * as commands, which turn an error string into a CommandError.
 */
#include "audio/checkpoint_recovery.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/recording_parts.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
constexpr std::string_view target = "app_lib::audio::checkpoint_recovery";

// Looks at the path itself without following a symbolic link, so a link whose target is gone still
// counts as existing. Errors are not reported to the caller.
bool exists_quietly(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// A missing directory is an error here, not an empty list, which is why the callers test for the
// directory first.
std::expected<std::vector<fs::path>, std::string> checkpoint_files(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator listing(dir, error);
  if (error) return std::unexpected("Failed to read checkpoints directory: " + error.message());
  std::vector<fs::path> files;
  for (const auto& entry : collect_mp4_entries(std::move(listing))) files.push_back(entry.path());
  return files;
}

// Ends a recovery that had nothing to join. The metadata is still marked, with no offset and no
// length, and a failure to mark it does not change the "none" result.
AudioRecoveryResult none(const fs::path& meeting_folder, std::string message) {
  (void)mark_metadata_recovered(meeting_folder, 0.0, std::nullopt);
  return AudioRecoveryResult{.status = "none", .message = std::move(message)};
}
}  // namespace

std::expected<bool, std::string> has_audio_checkpoints(const fs::path& meeting_folder) {
  auto dir = meeting_folder / ".checkpoints";
  if (!exists_quietly(dir)) return false;
  auto files = checkpoint_files(dir);
  if (!files) return std::unexpected(files.error());
  return !files->empty();
}

std::expected<void, std::string> cleanup_checkpoints(const fs::path& meeting_folder) {
  LOG_INFO(target, "Cleaning up checkpoints");
  auto dir = meeting_folder / ".checkpoints";
  if (!exists_quietly(dir)) {
    LOG_INFO(target, "No checkpoints directory to clean up");
    return {};
  }
  // After a crash the checkpoints are the only copy of the audio: they stay until a recovery has
  // joined them (which marks the meeting recovered and completed) or there were none to join.
  if (auto files = checkpoint_files(dir); !files || !files->empty()) {
    // A listing that failed is treated like one with files in it: the metadata must then prove the
    // recovery before anything is deleted.
    Json metadata;
    try {
      std::ifstream in(meeting_folder / "metadata.json", std::ios::binary);
      metadata = parse_json(std::string((std::istreambuf_iterator<char>(in)), {}));
    } catch (const std::exception&) {
    }
    // If reading the metadata threw, the value is still not an object and the checkpoints are
    // kept. Both fields must match: "recovered" true with another status is not enough.
    bool recovered = metadata.is_object() && metadata.value("recovered", Json(false)) == Json(true) &&
                     metadata.value("status", Json("")) == Json("completed");
    if (!recovered) {
      LOG_WARN(target, "Checkpoints kept: their audio has not been recovered");
      return std::unexpected(std::string("Checkpoints kept: their audio has not been recovered yet"));
    }
  }
  std::error_code error;
  fs::remove_all(dir, error);
  if (error) return std::unexpected("Failed to remove checkpoints directory: " + error.message());
  LOG_INFO(target, "Successfully cleaned up checkpoints directory");
  return {};
}

// Gets the length from the text FFmpeg prints about its input. No output file is given, so FFmpeg
// ends with an error status even for a good file; the status is therefore not checked, only the
// text.
std::optional<double> probe_audio_duration(const fs::path& file) {
  auto ffmpeg = ffmpeg_path();
  if (!ffmpeg) return std::nullopt;
  auto result = platform::run_process({*ffmpeg, {"-hide_banner", "-i", ffmpeg_file_argument(file)}});
  if (!result) return std::nullopt;
  auto at = result->err.find("Duration: ");
  if (at == std::string::npos) return std::nullopt;
  int hours = 0, minutes = 0;
  double seconds = 0;
  // The 10 skips "Duration: " itself. "Duration: 01:02:03.50" gives 3600 + 120 + 3.5 = 3723.5
  // seconds, while "Duration: N/A" fills none of the three fields and yields no length.
  if (std::sscanf(result->err.c_str() + at + 10, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::expected<AudioRecoveryResult, std::string> recover_audio_from_checkpoints(const fs::path& meeting_folder) {
  LOG_INFO(target, "Starting audio recovery");
  auto dir = meeting_folder / ".checkpoints";
  if (!exists_quietly(dir)) {
    LOG_INFO(target, "No checkpoints directory found");
    return none(meeting_folder, "No audio checkpoints found");
  }
  auto part = read_part_info(dir);
  // Audio that a crash left waiting for its checkpoint becomes the last checkpoint first.
  if (auto sealed = seal_leftover_pending_audio(dir, part && part->sample_rate ? part->sample_rate : 48000); !sealed)
    LOG_WARN(target, "Could not save the audio pending at the interruption: {}", sealed.error());
  // Listed only after the sealing above, so that a checkpoint it has just written is included in
  // the join.
  auto files = checkpoint_files(dir);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) {
    LOG_INFO(target, "No checkpoint files found");
    return none(meeting_folder, "No audio checkpoint files found");
  }
  // The order they were written in: audio_chunk_1000 comes after audio_chunk_999.
  sort_checkpoint_files(*files);
  auto count = static_cast<std::uint32_t>(files->size());
  // A first guess of 30 seconds a checkpoint, so 4 files give 120 seconds. It is replaced below
  // when the part information has a sample rate and a sample count: 4,800,000 samples at 48,000 Hz
  // give 100 seconds.
  double estimate = count * 30.0;
  LOG_INFO(target, "Found {} checkpoint files, estimated duration: {:.2f}s", count, estimate);

  auto output = choose_recovery_target(meeting_folder, part && !part->output_file.empty() ? std::optional(part->output_file) : std::nullopt);
  if (part && part->sample_rate != 0 && part->samples_written > 0)
    estimate = static_cast<double>(part->samples_written) / part->sample_rate;
  // Filled in before the join, so that a "failed" result also carries the count, the estimate and
  // the part information.
  AudioRecoveryResult result{.chunk_count = count, .estimated_duration_seconds = estimate, .part = part};
  auto joined = join_mp4_files(*files, dir, output);
  if (!joined) {
    const auto& error = joined.error();
    // These failures concern the preparation of the join and are returned as errors. Other
    // failures become a normal result with status "failed", so callers must check the status as
    // well as the error.
    if (error.starts_with("Failed to canonicalize path") || error.starts_with("FFmpeg not found") ||
        error.starts_with("Failed to write concat file"))
      return std::unexpected(error);
    LOG_ERROR(target, "FFmpeg recovery failed");
    result.status = "failed";
    // 22 is the length of "FFmpeg concat failed: ", so only the detail after that prefix is kept.
    result.message = error.starts_with("FFmpeg concat failed: ") ? "FFmpeg failed: " + error.substr(22) : error;
    return result;
  }
  std::error_code ignored;
  // Reached only after a successful join; after a failed one this function leaves the list where
  // it is.
  fs::remove(dir / "concat_list.txt", ignored);
  LOG_INFO(target, "Successfully recovered audio from {} checkpoints", count);
  // The measured length is preferred, and the estimate is used when FFmpeg cannot be run or
  // reports no duration. A failure to record it is only logged, because the joined audio already
  // exists.
  auto length = probe_audio_duration(output).value_or(estimate);
  if (auto marked = mark_metadata_recovered(meeting_folder, part ? part->offset_seconds : 0.0, length); !marked)
    LOG_WARN(target, "Could not record the recovered length: {}", marked.error());
  result.status = "success";
  result.audio_file_path = output.string();
  result.message = "Successfully recovered " + std::to_string(count) + " audio chunks";
  return result;
}

void register_checkpoint_commands(CommandTable& table) {
  table.add("has_audio_checkpoints", RunMode::task, [](CommandContext& c) -> Json {
    auto found = has_audio_checkpoints(c.arg<std::string>("meetingFolder"));
    if (!found) throw CommandError(found.error());
    return *found;
  });
  table.add("recover_audio_from_checkpoints", RunMode::task, [](CommandContext& c) -> Json {
    auto folder = c.arg<std::string>("meetingFolder");
    (void)c.arg<std::uint32_t>("sampleRate");  // required by the pages' call, not used
    auto result = recover_audio_from_checkpoints(folder);
    // Only an error becomes a CommandError; a result with status "failed" or "none" goes back to
    // the page as an ordinary value.
    if (!result) throw CommandError(result.error());
    return to_json_value(*result);
  });
  table.add("cleanup_checkpoints", RunMode::task, [](CommandContext& c) -> Json {
    if (auto cleaned = cleanup_checkpoints(c.arg<std::string>("meetingFolder")); !cleaned)
      throw CommandError(cleaned.error());
    return nullptr;
  });
}

}  // namespace tovrinax::audio
