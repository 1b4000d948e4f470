// The checkpoint writer of a recording: the mixed mono blocks of the recording are collected and,
// every 30 seconds of audio, encoded into a numbered AAC file in the ".checkpoints" folder of the
// meeting folder, beside "part.json", the description of the part they belong to. Finalizing
// joins the checkpoints into the part's audio file; after a crash the recovery joins what survived.
//
// While the encoder keeps failing (FFmpeg missing, a full disk) nothing captured is dropped, and
// memory stays bounded: audio beyond one checkpoint's worth moves to "pending_audio.f32" (raw
// 32-bit floats) in ".checkpoints", and the encode is tried again once per further 30 s of audio.
// When the meeting folder cannot take that file either (its disk unplugged, the folder deleted,
// the disk full), the audio goes on into a spare folder of the program's own data folder, named
// by a record beside it, and moves back into ".checkpoints" at the next try that finds the folder
// again; only when the spare place refuses too does memory hold it.
#pragma once

#include "audio/recording_parts.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax::audio {

class FfmpegLocation;

// The content of "part.json": which part of which meeting the checkpoints belong to.
struct CheckpointPartInfo {
  std::uint32_t version = 1;
  std::uint32_t part_index = 1;
  std::string output_file;   // the part's joined audio in the meeting folder: "audio.mp4", "audio_part{n}.mp4"
  std::string sources_file;  // "sources.m4a", "sources_part{n}.m4a"
  double offset_seconds = 0.0;
  std::uint64_t sequence_base = 0;
  std::optional<std::string> resume_meeting_id;
  std::string origin;
  std::string started_at;  // RFC 3339 in UTC, "+00:00"
  std::uint32_t sample_rate = 0;
  std::uint64_t samples_written = 0;
};

constexpr auto record_layout(std::type_identity<CheckpointPartInfo>) {
  using P = CheckpointPartInfo;
  return record<P>("CheckpointPartInfo", field<&P::version>("version"), field<&P::part_index>("partIndex"),
                   field<&P::output_file>("outputFile"), field<&P::sources_file>("sourcesFile"),
                   field<&P::offset_seconds>("offsetSeconds"), field<&P::sequence_base>("sequenceBase"),
                   field<&P::resume_meeting_id>("resumeMeetingId"), field<&P::origin>("origin"),
                   field<&P::started_at>("startedAt"), field<&P::sample_rate>("sampleRate"),
                   field<&P::samples_written>("samplesWritten"));
}

// What a checkpoint recovery answers the page.
struct AudioRecoveryResult {
  std::string status;  // "success", "failed" or "none"
  std::uint32_t chunk_count = 0;
  double estimated_duration_seconds = 0.0;
  std::optional<std::string> audio_file_path;
  std::string message;
  std::optional<CheckpointPartInfo> part;
};

constexpr auto record_layout(std::type_identity<AudioRecoveryResult>) {
  using R = AudioRecoveryResult;
  return record<R>("AudioRecoveryResult", field<&R::status>("status"), field<&R::chunk_count>("chunk_count"),
                   field<&R::estimated_duration_seconds>("estimated_duration_seconds"),
                   field<&R::audio_file_path>("audio_file_path"), field<&R::message>("message"),
                   field<&R::part>("part"));
}

// A new part description for a part: its file names by its index, its place on the meeting's
// time line, started now, nothing written yet.
CheckpointPartInfo part_output_file_names(const ResumeSession& continuation, std::uint32_t sample_rate);

class IncrementalSaver {
 public:
  IncrementalSaver(IncrementalSaver&&) noexcept = default;
  IncrementalSaver& operator=(IncrementalSaver&&) noexcept = default;

  // Takes the block over; writes a checkpoint once 30 s of audio are pending. A failed encode is
  // answered with its error and tried again after another 30 s of audio; every block is kept.
  std::expected<void, std::string> add_chunk(std::vector<float> samples);
  // True from a failed checkpoint write until one succeeds again.
  bool writing_failed() const { return retry_at_.has_value(); }
  // Writes everything pending as the next checkpoint now, without emptying the pending audio.
  std::expected<void, std::string> write_checkpoint();
  // Drops the pending audio, once finalizing has written it with `write_checkpoint`.
  void clear_pending();
  // Appends the pending audio held in memory (not what waits in the spill file) to `file` as raw
  // 32-bit floats, oldest first, as far as the file takes it; answers how many samples went in.
  std::uint64_t copy_memory_to(const std::filesystem::path& file) const;

  // Where spare folders are made (a folder of the program's data folder); none without one.
  void set_spare_root(std::filesystem::path root) { spare_root_ = std::move(root); }
  // Moves the pending audio held in memory to a file: the spill file, or the spare folder when the
  // meeting folder refuses it; answers whether memory holds none of it any more.
  bool move_memory_to_disk();
  // The spare folder while it holds pending audio and memory holds none that no file took.
  std::optional<std::filesystem::path> waiting_place() const;
  // True from a move out of memory that found no file to take the audio until one does.
  bool audio_only_in_memory() const { return memory_only_; }

  std::size_t pending_chunk_count() const { return spilled_blocks_ + spare_blocks_ + pending_chunks_.size(); }
  std::uint64_t pending_sample_count() const { return spilled_samples_ + spare_samples_ + memory_samples_; }
  // Samples held in memory; the rest of the pending audio waits in the spill file.
  std::uint64_t pending_samples_in_memory() const { return memory_samples_; }
  std::uint32_t checkpoint_count() const { return checkpoint_count_; }
  std::uint64_t samples_per_checkpoint() const { return samples_per_checkpoint_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::filesystem::path& checkpoints_dir() const { return checkpoints_dir_; }
  const std::filesystem::path& meeting_folder() const { return meeting_folder_; }
  const CheckpointPartInfo& part_info() const { return part_info_; }
  // The FFmpeg that writes and joins the checkpoints.
  FfmpegLocation& ffmpeg() const { return *ffmpeg_; }

 private:
  friend std::expected<IncrementalSaver, std::string> new_incremental_saver(std::shared_ptr<FfmpegLocation>,
                                                                            const std::filesystem::path&,
                                                                            std::uint32_t, const ResumeSession&);
  IncrementalSaver() = default;
  std::filesystem::path spill_path() const;
  void spill_memory();
  std::expected<void, std::string> spill_to_spare();
  std::expected<void, std::string> return_spare();

  std::shared_ptr<FfmpegLocation> ffmpeg_;
  std::vector<std::vector<float>> pending_chunks_;
  std::filesystem::path checkpoints_dir_;
  std::filesystem::path meeting_folder_;
  CheckpointPartInfo part_info_;
  std::uint64_t samples_per_checkpoint_ = 0;
  std::uint32_t checkpoint_count_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint64_t memory_samples_ = 0;
  std::uint64_t spilled_samples_ = 0;
  std::size_t spilled_blocks_ = 0;
  std::filesystem::path spare_root_;
  std::filesystem::path spare_folder_;  // empty until the meeting folder first refuses the audio
  std::uint64_t spare_samples_ = 0;
  std::size_t spare_blocks_ = 0;
  bool memory_only_ = false;
  std::optional<std::uint64_t> retry_at_;  // pending samples at which a failed encode is tried again
};

// Fails when the meeting folder has no ".checkpoints". Checkpoints an earlier part left there (a
// failed finalizing) are first joined into that part's audio, or moved aside when that fails, so
// the new part's numbering from 000 never meets them.
std::expected<IncrementalSaver, std::string> new_incremental_saver(std::shared_ptr<FfmpegLocation> ffmpeg,
                                                                   const std::filesystem::path& meeting_folder,
                                                                   std::uint32_t sample_rate,
                                                                   const ResumeSession& continuation);
std::expected<IncrementalSaver, std::string> new_incremental_saver_for_new_meeting(std::shared_ptr<FfmpegLocation> ffmpeg,
    const std::filesystem::path& meeting_folder, std::uint32_t sample_rate);

// The saver of a recording behind the lock that the saver task, finalizing and the heartbeat share.
struct SharedIncrementalSaver {
  explicit SharedIncrementalSaver(IncrementalSaver saver) : saver(std::move(saver)) {}
  std::mutex mutex;
  IncrementalSaver saver;
};

// The saver's checkpoint count; 0 while another holds its lock (never waits).
std::uint32_t checkpoint_count_unless_busy(SharedIncrementalSaver& saver);

std::expected<void, std::string> write_part_info(const std::filesystem::path& checkpoints_dir,
                                                 const CheckpointPartInfo& info);
std::optional<CheckpointPartInfo> read_part_info(const std::filesystem::path& checkpoints_dir);

// "audio_chunk_" + the number zero-padded to at least three digits + ".mp4".
std::string checkpoint_file_name(std::uint64_t number);
// The number of a checkpoint file name, or none for any other name.
std::optional<std::uint64_t> checkpoint_number(const std::filesystem::path& file);
// Checkpoint files in the order they were written: by number (audio_chunk_1000 after
// audio_chunk_999), other names after them by name.
void sort_checkpoint_files(std::vector<std::filesystem::path>& files);

// The entries of a folder listing whose extension is exactly "mp4", in listing order.
std::vector<std::filesystem::directory_entry> collect_mp4_entries(std::filesystem::directory_iterator listing);
// The part's audio file a recovery writes: the name (default "audio.mp4", also for a name that is
// not a plain file name) in the meeting folder.
std::filesystem::path recovery_audio_file(const std::filesystem::path& meeting_folder, const std::optional<std::string>& name);
// Where recovered audio goes: that file, or the first free "audio_recovered_{n}.mp4" when it
// exists; an existing file is never overwritten.
std::filesystem::path choose_recovery_target(const std::filesystem::path& meeting_folder,
                                             const std::optional<std::string>& name);
// Why MP4 files were not joined. The join never began when a file could not be found, FFmpeg is
// missing or its list could not be written (`setup`); otherwise FFmpeg could not take a path, did
// not start or failed, and `ffmpeg_error` holds its own words when it ran.
struct JoinFailure {
  bool setup = false;
  std::string text;
  std::optional<std::string> ffmpeg_error;
};
// Joins MP4 files without encoding again (through "concat_list.txt" in `list_folder`).
std::expected<void, JoinFailure> join_mp4_files(FfmpegLocation& ffmpeg_at,
                                                const std::vector<std::filesystem::path>& files,
                                                const std::filesystem::path& list_folder,
                                                const std::filesystem::path& output);
// The file name after the highest-numbered checkpoint in the folder.
std::filesystem::path next_checkpoint_path(const std::filesystem::path& checkpoints_dir);
// The spill file of pending audio in `checkpoints_dir`: raw 32-bit floats, oldest first.
std::filesystem::path pending_audio_path(const std::filesystem::path& checkpoints_dir);
// A folder of kept audio (a spare folder, or what an exit kept): "held.json", which names the
// recording's ".checkpoints" folder, and "audio.f32", its raw 32-bit floats, oldest first.
inline constexpr std::string_view held_record_name = "held.json";
inline constexpr std::string_view held_audio_name = "audio.f32";
// Writes the record of a folder of kept audio; `held_samples` is what should be in its audio file
// (0 for a spare folder, whose file holds all there is).
std::expected<void, std::string> write_held_record(const std::filesystem::path& folder,
                                                   const std::filesystem::path& checkpoints_dir,
                                                   std::uint32_t sample_rate, std::uint64_t held_samples);
// Hands the audio of a folder of kept audio back to the spill file `to` and removes the folder;
// answers whether the audio is in `to` (not when `to`'s file system cannot take it: the folder
// stays). A crash at any instant leaves the audio in exactly one of the two: before the append, a
// mark beside `to` notes how long `to` was, so the next hand-back of that folder finds an append
// that went through (the folder only goes) or one cut short (cut off again and done anew).
bool hand_back_held_audio(const std::filesystem::path& folder, const std::filesystem::path& to);

// Samples in a pending-audio spill file that a crash left in `checkpoints_dir`.
std::uint64_t leftover_pending_sample_count(const std::filesystem::path& checkpoints_dir);
// Encodes a pending-audio spill file that a crash left in `checkpoints_dir` into the checkpoint
// after the highest one there and removes it; nothing when there is none.
std::expected<void, std::string> seal_leftover_pending_audio(FfmpegLocation& ffmpeg_at,
                                                             const std::filesystem::path& checkpoints_dir,
                                                             std::uint32_t sample_rate);

// ".sources.raw" is part 1, ".sources_part{n}.raw" part n (2 or more); other names none.
std::optional<std::uint32_t> parse_sources_raw_part(std::string_view file_name);
// The raw per-source captures of a meeting folder, by part number.
std::vector<std::pair<std::uint32_t, std::filesystem::path>> list_sources_raw_parts(
    const std::filesystem::path& meeting_folder);

}  // namespace tovrinax::audio
