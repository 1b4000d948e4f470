#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording_parts.hpp"
#include "audio/pipeline/sources_recorder.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/meeting_audio_files.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
constexpr std::string_view checkpoint_recovery_log = "app_lib::audio::checkpoint_recovery";

std::expected<std::vector<fs::path>, std::string> checkpoint_files(const fs::path& dir) {
  std::error_code error;
  fs::directory_iterator listing(dir, error);
  if (error) return std::unexpected("Failed to read checkpoints directory: " + error.message());
  std::vector<fs::path> files;
  for (const auto& entry : collect_mp4_entries(std::move(listing))) files.push_back(entry.path());
  return files;
}

// Nothing to join: the metadata is left as the interrupted recording wrote it.
AudioRecoveryResult none(std::string message) {
  return AudioRecoveryResult{.status = "none", .message = std::move(message)};
}

// Below this the side recording adds nothing worth a checkpoint of its own.
constexpr double shortest_tail_seconds = 0.05;

// How much shorter than the checkpoints joined again a part's audio file may be and still be the
// same join: the two are made from the same files, but a container's stated length is rounded.
constexpr double finished_file_slack_seconds = 0.1;

// The side recording of a part and how many seconds it holds: the raw file while it is there,
// else the track the start-up search made of it, unless the part was finished (its audio file is
// there: a stop made the track).
struct SideRecording {
  fs::path file;
  SourcesForm form;
  double seconds;
};

std::optional<SideRecording> side_recording_of(FfmpegLocation& ffmpeg_at,
                                               const fs::path& meeting_folder, std::uint32_t part_index) {
  auto raw = meeting_folder / sources_raw_file_name(part_index);
  std::error_code error;
  auto size = fs::file_size(raw, error);
  if (!error && size >= 4)
    return SideRecording{raw, SourcesForm::raw,
                         static_cast<double>(size - size % 4) / static_cast<double>(sources_raw_bytes_per_second)};
  auto track = meeting_folder / part_sources_file_name(part_index);
  if (!fs::is_regular_file(track, error) || platform::entry_exists(meeting_folder / part_audio_file_name(part_index)))
    return std::nullopt;
  auto seconds = measure_media_duration(ffmpeg_at, track);
  if (!seconds) return std::nullopt;
  return SideRecording{track, SourcesForm::track, *seconds};
}

// The part's audio covered by checkpoints (and the pending audio a crash left), in seconds.
double checkpointed_seconds(const fs::path& dir, const std::optional<CheckpointPartInfo>& part, std::uint32_t rate,
                            std::size_t checkpoint_count) {
  auto samples = leftover_pending_sample_count(dir);
  if (part && part->sample_rate != 0) return static_cast<double>(part->samples_written + samples) / part->sample_rate;
  return static_cast<double>(checkpoint_count) * 30.0 + static_cast<double>(samples) / rate;
}

// The mixed audio still waiting for its checkpoint when the program ended is gone, but its two
// sources went to the side recording as they came: whatever that holds past the checkpoints
// becomes the part's last checkpoint. Answers the seconds the checkpoints hold then, when it added one.
std::optional<double> seal_side_recording_tail(FfmpegLocation& ffmpeg_at,
                                               const fs::path& meeting_folder, const fs::path& dir,
                                               std::uint32_t part_index, std::uint32_t rate, double covered) {
  auto side = side_recording_of(ffmpeg_at, meeting_folder, part_index);
  if (!side || side->seconds - covered < shortest_tail_seconds) return std::nullopt;
  std::error_code error;
  fs::create_directories(dir, error);
  auto output = next_checkpoint_path(dir);
  LOG_INFO(checkpoint_recovery_log, "The side recording holds {:.2f}s past the checkpoints' {:.2f}s; adding them", side->seconds,
           covered);
  if (auto encoded = encode_sources_mix_to_mp4(ffmpeg_at,
          {.source = side->file, .form = side->form, .start_seconds = covered, .sample_rate = rate}, output);
      !encoded) {
    LOG_WARN(checkpoint_recovery_log, "Could not add the side recording's last {:.2f}s: {}", side->seconds - covered, encoded.error());
    return std::nullopt;
  }
  return side->seconds;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  return fs::path(a).lexically_normal() == fs::path(b).lexically_normal();
}

// A recording stopped in order leaves no checkpoints: its audio is whole in its folder. Its
// meeting is made by a page's save; the pages ask only about folders no meeting was saved for
// (none was open at the stop, the program ended first, or a later save took the recording lock
// away), so the folder's audio is there to recover like a crashed one's. The part is the one the
// lock of its run names, else the first (a folder of a new meeting); a recording the lock shows
// still running (a crash) is the checkpoints' to answer, unless the metadata lists that part as
// completed, which the stop writes last of the folder's files: the program ended before the lock
// said stopped.
std::optional<AudioRecoveryResult> stopped_recording_audio(FfmpegLocation& ffmpeg_at, const fs::path& meeting_folder,
                                                           const std::optional<fs::path>& lock_path) {
  auto lock = lock_path ? read_recording_lock(*lock_path) : std::nullopt;
  bool named = lock && lock->folder && same_folder(*lock->folder, meeting_folder);
  auto metadata = read_meeting_metadata_file(meeting_folder);
  if (named && !lock->stopped_at &&
      !(metadata && metadata->status == "completed" &&
        std::ranges::any_of(metadata->parts, [&](const PartEntry& entry) { return entry.part_index == lock->part_index; })))
    return std::nullopt;
  PartEntry part{.part_index = named ? lock->part_index : 1};
  if (metadata) {
    part.audio_file = metadata->audio_file.empty() ? std::nullopt : std::optional(metadata->audio_file);
    part.duration_seconds = metadata->duration_seconds.value_or(0.0);
    part.started_at = metadata->created_at;
    for (const auto& entry : metadata->parts)
      if (entry.part_index == part.part_index) part = entry;
  } else if (!platform::entry_exists(meeting_folder / "metadata.json")) {
    // Its metadata is gone: the audio is what is known of the recording.
    auto found = audio_without_metadata(meeting_folder);
    if (!found) return std::nullopt;  // no folder of a recording
    part.audio_file = found->filename().string();
  }
  auto audio = meeting_folder / part.audio_file.value_or(part_audio_file_name(part.part_index));
  std::error_code error;
  if (!fs::is_regular_file(audio, error)) return std::nullopt;
  if (part.duration_seconds <= 0) part.duration_seconds = probe_audio_duration(ffmpeg_at, audio).value_or(0.0);
  CheckpointPartInfo info{.part_index = part.part_index,
                          .output_file = audio.filename().string(),
                          .sources_file = part.sources_file.value_or(part_sources_file_name(part.part_index)),
                          .offset_seconds = part.offset_seconds,
                          .resume_meeting_id = named ? lock->resume_meeting_id : std::nullopt,
                          .origin = part.origin,
                          .started_at = part.started_at};
  return AudioRecoveryResult{.status = "success",
                             .chunk_count = 0,
                             .estimated_duration_seconds = part.duration_seconds,
                             .audio_file_path = audio.string(),
                             .message = "The recording was stopped in order; its audio is complete",
                             .part = info};
}

// The name the recorder gives a meeting folder: the title, then "_" and the local date and time
// ("_2026-03-14_09-30"), and "-2", "-3", ... for a further folder of the same minute.
bool named_by_recorder(std::string_view name) {
  auto stamped = [](std::string_view text) {
    constexpr std::string_view shape = "_dddd-dd-dd_dd-dd";
    if (text.size() <= shape.size()) return false;
    auto stamp = text.substr(text.size() - shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i)
      if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != shape[i]) return false;
    return true;
  };
  if (stamped(name)) return true;
  auto dash = name.find_last_of('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return false;
  for (char c : name.substr(dash + 1))
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return stamped(name.substr(0, dash));
}

// A folder whose metadata is gone gets it again from what its audio tells: when it was last
// written, how long it plays. Its meeting is then as long as its audio, as a stopped one's is.
void write_metadata_of_audio(const fs::path& meeting_folder, const AudioRecoveryResult& found) {
  if (!found.audio_file_path) return;
  std::error_code error;
  auto written = fs::last_write_time(*found.audio_file_path, error);
  auto ended = error ? database::utc_now()
                     : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(written));
  const double seconds = found.estimated_duration_seconds;
  MeetingMetadata metadata{
      .created_at = database::format_time_stamp(ended - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            std::chrono::duration<double>(seconds))),
      .completed_at = database::format_time_stamp(ended),
      .duration_seconds = seconds > 0 ? std::optional(seconds) : std::nullopt,
      .audio_file = fs::path(*found.audio_file_path).filename().string(),
      .status = "completed"};
  if (auto saved = write_meeting_metadata(meeting_folder, metadata); !saved)
    LOG_WARN(checkpoint_recovery_log, "Could not write the metadata of audio found without it: {}", saved.error());
  else if (auto marked = mark_metadata_recovered(meeting_folder, 0.0, std::nullopt); !marked)
    LOG_WARN(checkpoint_recovery_log, "Could not mark the audio found without metadata as recovered: {}", marked.error());
}

}  // namespace

std::optional<fs::path> audio_without_metadata(const fs::path& meeting_folder) {
  if (platform::entry_exists(meeting_folder / "metadata.json")) return std::nullopt;
  std::error_code error;
  fs::directory_iterator listing(meeting_folder, error);
  if (error) return std::nullopt;
  auto files = list_meeting_audio_part_files(listing);
  if (files.empty()) {
    if (!named_by_recorder(meeting_folder.filename().string())) return std::nullopt;
    fs::directory_iterator again(meeting_folder, error);
    if (error) return std::nullopt;
    files = list_meeting_audio_files(again);
    // The side recording keeps the two sources apart: it is no meeting's audio.
    std::erase_if(files, [](const fs::path& file) { return file.filename().string().starts_with("sources"); });
  }
  if (files.empty()) return std::nullopt;
  // "audio.mp4" before "audio_part2.mp4": the first part first.
  return *std::min_element(files.begin(), files.end());
}

std::expected<bool, std::string> has_audio_checkpoints(FfmpegLocation& ffmpeg_at, const fs::path& meeting_folder,
                                                       const std::optional<fs::path>& recording_lock) {
  auto dir = meeting_folder / ".checkpoints";
  if (platform::entry_exists(dir)) {
    auto files = TRY(checkpoint_files(dir));
    if (!files.empty()) return true;
  }
  auto part = platform::entry_exists(dir) ? read_part_info(dir) : std::nullopt;
  auto side = side_recording_of(ffmpeg_at, meeting_folder, part ? part->part_index : 1);
  if (side && side->seconds >= shortest_tail_seconds) return true;
  return stopped_recording_audio(ffmpeg_at, meeting_folder, recording_lock).has_value();
}

std::expected<void, std::string> cleanup_checkpoints(const fs::path& meeting_folder) {
  LOG_INFO(checkpoint_recovery_log, "Cleaning up checkpoints");
  auto dir = meeting_folder / ".checkpoints";
  if (!platform::entry_exists(dir)) {
    LOG_INFO(checkpoint_recovery_log, "No checkpoints directory to clean up");
    return {};
  }
  // After a crash the checkpoints are the only copy of the audio: they stay until a recovery has
  // joined them (which marks the meeting recovered and completed) or there were none to join.
  if (auto files = checkpoint_files(dir); !files || !files->empty()) {
    Json metadata;
    try {
      metadata = parse_json(platform::read_whole_file(meeting_folder / "metadata.json").value_or(""));
    } catch (const std::exception& error) {
      LOG_WARN(checkpoint_recovery_log, "The meeting's metadata.json does not read, so it counts as not recovered: {}",
               error.what());
    }
    bool recovered = metadata.is_object() && metadata.value("recovered", Json(false)) == Json(true) &&
                     metadata.value("status", Json("")) == Json("completed");
    if (!recovered) {
      LOG_WARN(checkpoint_recovery_log, "Checkpoints kept: their audio has not been recovered");
      return std::unexpected(std::string("Checkpoints kept: their audio has not been recovered yet"));
    }
  }
  std::error_code error;
  fs::remove_all(dir, error);
  if (error) return std::unexpected("Failed to remove checkpoints directory: " + error.message());
  LOG_INFO(checkpoint_recovery_log, "Successfully cleaned up checkpoints directory");
  return {};
}


std::expected<AudioRecoveryResult, std::string> recover_audio_from_checkpoints(FfmpegLocation& ffmpeg_at,
                                                                               const fs::path& meeting_folder,
                                                                              const std::optional<fs::path>& recording_lock) {
  LOG_INFO(checkpoint_recovery_log, "Starting audio recovery");
  auto dir = meeting_folder / ".checkpoints";
  auto part = platform::entry_exists(dir) ? read_part_info(dir) : std::nullopt;
  std::uint32_t rate = part && part->sample_rate ? part->sample_rate : 48000;
  if (platform::entry_exists(dir)) {
    auto before = TRY(checkpoint_files(dir));
    auto covered = checkpointed_seconds(dir, part, rate, before.size());
    bool had_pending = leftover_pending_sample_count(dir) > 0;
    // Audio that a crash left waiting for its checkpoint becomes the last checkpoint first.
    if (auto sealed = seal_leftover_pending_audio(ffmpeg_at, dir, rate); !sealed) {
      LOG_WARN(checkpoint_recovery_log, "Could not save the audio pending at the interruption: {}", sealed.error());
    } else {
      auto through = seal_side_recording_tail(ffmpeg_at, meeting_folder, dir, part ? part->part_index : 1, rate, covered);
      // What the checkpoints hold now is written down: a recovery tried again after a failed join
      // adds nothing twice.
      if (part && part->sample_rate != 0 && (had_pending || through)) {
        part->samples_written = static_cast<std::uint64_t>(std::llround(through.value_or(covered) * part->sample_rate));
        if (auto written = write_part_info(dir, *part); !written)
          LOG_WARN(checkpoint_recovery_log, "Could not update checkpoint part info: {}", written.error());
      }
    }
  } else if (side_recording_of(ffmpeg_at, meeting_folder, 1)) {
    seal_side_recording_tail(ffmpeg_at, meeting_folder, dir, 1, rate, 0.0);
  }
  if (!platform::entry_exists(dir)) {
    const bool without_metadata = !platform::entry_exists(meeting_folder / "metadata.json");
    if (auto stopped = stopped_recording_audio(ffmpeg_at, meeting_folder, recording_lock)) {
      LOG_INFO(checkpoint_recovery_log, "The recording was stopped in order; its audio is complete");
      if (without_metadata) write_metadata_of_audio(meeting_folder, *stopped);
      return *stopped;
    }
    LOG_INFO(checkpoint_recovery_log, "No checkpoints directory found");
    return none("No audio checkpoints found");
  }
  auto files = TRY(checkpoint_files(dir));
  if (files.empty()) {
    LOG_INFO(checkpoint_recovery_log, "No checkpoint files found");
    return none("No audio checkpoint files found");
  }
  // The order they were written in: audio_chunk_1000 comes after audio_chunk_999.
  sort_checkpoint_files(files);
  auto count = static_cast<std::uint32_t>(files.size());
  LOG_INFO(checkpoint_recovery_log, "Found {} checkpoint files", count);

  const auto name = part && !part->output_file.empty() ? std::optional(part->output_file) : std::nullopt;
  const auto part_file = recovery_audio_file(meeting_folder, name);
  auto output = choose_recovery_target(meeting_folder, name);
  // Until the joined file can be measured, what the part's record counts (a checkpoint the kill
  // cut short before the record counted it is not there).
  double counted = part && part->sample_rate != 0 ? static_cast<double>(part->samples_written) / part->sample_rate : 0.0;
  AudioRecoveryResult result{.chunk_count = count, .estimated_duration_seconds = counted, .part = part};
  auto joined = join_mp4_files(ffmpeg_at, files, dir, output);
  if (!joined) {
    const auto& failure = joined.error();
    if (failure.setup) return std::unexpected(failure.text);
    LOG_ERROR(checkpoint_recovery_log, "FFmpeg recovery failed: {}", failure.text);
    result.status = "failed";
    result.message = failure.ffmpeg_error ? "FFmpeg failed: " + *failure.ffmpeg_error : failure.text;
    return result;
  }
  std::error_code ignored;
  fs::remove(dir / "concat_list.txt", ignored);
  LOG_INFO(checkpoint_recovery_log, "Successfully recovered audio from {} checkpoints", count);
  auto measured = probe_audio_duration(ffmpeg_at, output);
  // A stop killed after it had joined the checkpoints into the part's file (before it removed
  // them) left that file whole: when it holds as much as the join, it is the part's audio, and
  // the join's copy goes again instead of lying beside it.
  if (output != part_file) {
    auto finished = probe_audio_duration(ffmpeg_at, part_file);
    if (measured && finished && *finished + finished_file_slack_seconds >= *measured) {
      LOG_INFO(checkpoint_recovery_log, "The part's audio file was finished before the interruption; it is kept as the recovered audio");
      platform::remove_file_quietly(output);
      output = part_file;
      measured = finished;
    }
  }
  const double length = measured.value_or(counted);
  result.estimated_duration_seconds = length;
  // The side recording becomes the part's source track, as a stop leaves it.
  if (auto tracks = recover_sources_recording(ffmpeg_at, meeting_folder); !tracks)
    LOG_WARN(checkpoint_recovery_log, "Could not encode the side recording: {}", tracks.error());
  if (auto marked = mark_metadata_recovered(meeting_folder, part ? part->offset_seconds : 0.0, length); !marked)
    LOG_WARN(checkpoint_recovery_log, "Could not record the recovered length: {}", marked.error());
  // The transcript file is written with the first line heard: a recording that heard none (or
  // recorded only audio) gets an empty one, so the recovered folder is as complete as a stopped one.
  auto transcripts = meeting_folder / transcript_file_name(part ? part->part_index : 1);
  if (!platform::entry_exists(transcripts)) {
    auto temporary = meeting_folder / fmt::format(".{}.tmp", transcripts.filename().string());
    if (auto written = write_file_kept(transcripts, temporary, transcript_file_text({}, now_rfc3339())); !written)
      LOG_WARN(checkpoint_recovery_log, "Could not write the empty transcript file: {}", written.error());
  }
  result.status = "success";
  result.audio_file_path = output.string();
  result.message = "Successfully recovered " + std::to_string(count) + " audio chunks";
  return result;
}

void register_checkpoint_commands(CommandTable& table) {
  // Only the program's own folders: a page never has a folder read or its checkpoints removed
  // elsewhere.
  auto checked = [](CommandContext& c, const std::string& folder) {
    if (auto refused = foreign_recording_folder(c.app(), folder)) throw CommandError(*refused);
    return fs::path(folder);
  };
  table.add("has_audio_checkpoints", RunMode::task,
            [checked](CommandContext& c, Arg<"meetingFolder", std::string> folder) -> bool {
    auto found = has_audio_checkpoints(*ffmpeg_location(c.app()), checked(c, *folder), recording_lock_path(c.app()));
    if (!found) throw CommandError(found.error());
    return *found;
  });
  // The sample rate is required by the pages' call and not used.
  table.add("recover_audio_from_checkpoints", RunMode::task,
            [checked](CommandContext& c, Arg<"meetingFolder", std::string> folder, Arg<"sampleRate", std::uint32_t>) {
    auto result = recover_audio_from_checkpoints(*ffmpeg_location(c.app()), checked(c, *folder), recording_lock_path(c.app()));
    if (!result) throw CommandError(result.error());
    return std::move(*result);
  });
  table.add("cleanup_checkpoints", RunMode::task, [checked](CommandContext& c, Arg<"meetingFolder", std::string> folder) {
    if (auto cleaned = cleanup_checkpoints(checked(c, *folder)); !cleaned) throw CommandError(cleaned.error());
  });
}

}  // namespace tovrinax::audio
