/*
 * Collects recorded samples in memory and encodes them, about thirty seconds at a time, into
 * numbered MP4 checkpoints in a meeting's ".checkpoints" folder. When encoding fails, the pending
 * audio moves to a raw spill file beside the checkpoints, or to a spare folder elsewhere if the
 * spill file cannot take it. The oldest audio is in the spill file, then comes the spare folder,
 * then memory, and the next checkpoint gathers them in that order. Creating a saver first settles
 * what an earlier part left behind. The free functions work from the files alone, so joining,
 * sealing and handing back need no live saver.
 */
#include "audio/recording/incremental_saver.hpp"

#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view incremental_saver_log = "app_lib::audio::incremental_saver";
constexpr std::string_view spill_name = "pending_audio.f32";
constexpr std::string_view part_file_name = "part.json";
constexpr std::string_view return_mark_name = "pending_audio_return.json";

// A missing file, an unreadable one and an empty one all give 0, and callers treat each as
// "nothing waiting".
std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A folder that cannot be listed gives an empty list, just like one without checkpoints. Any
// ".mp4" file is taken; those without a checkpoint number sort last.
std::vector<fs::path> checkpoint_files_in(const fs::path& checkpoints_dir) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator listing(checkpoints_dir, error);
  if (error) return files;
  for (const auto& entry : collect_mp4_entries(std::move(listing))) files.push_back(entry.path());
  sort_checkpoint_files(files);
  return files;
}

// A name read from a file is only ever a file name in the meeting folder, never a path elsewhere.
bool is_plain_file_name(const std::string& name) {
  // A slash could lead out of the folder, and a NUL would end the name early once it is handed to
  // the system as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Appends samples to a file of raw 32-bit floats. On failure the file is cut back to its old size,
// so it never holds part of a block that is still kept elsewhere.
std::expected<void, std::string> append_samples(const fs::path& path, const std::vector<std::vector<float>>& blocks) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  // Taken before the first write, as the point to cut back to. It is -1 if the seek fails, and
  // then no cut is tried.
  off_t old_size = ::lseek(fd, 0, SEEK_END);
  int error = 0;
  for (const auto& block : blocks) {
    auto bytes = reinterpret_cast<const char*>(block.data());
    // A write may take only part of a block: of 3 samples (12 bytes) it may take 5, and the loop
    // goes on with the other 7, even in the middle of a sample.
    std::size_t left = block.size() * sizeof(float);
    while (left > 0 && error == 0) {
      auto n = ::write(fd, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    if (error) break;
  }
  // Callers keep their blocks after a failure and append them again later, so bytes left here
  // would put the same audio in the file twice.
  if (error && old_size >= 0) (void)!::ftruncate(fd, old_size);
  ::close(fd);
  if (error) return std::unexpected(platform::os_error_text(error));
  return {};
}

// Checkpoints an earlier part left in the folder (its finalizing failed, or the program ended)
// are joined into that part's audio; when that is not possible they are moved to a folder of
// their own beside ".checkpoints", which finalizing never removes. Either way nothing is lost
// and the new part can number its checkpoints from 000.
std::expected<void, std::string> settle_earlier_checkpoints(FfmpegLocation& ffmpeg_at, const fs::path& meeting_folder,
                                                            const fs::path& checkpoints_dir,
                                                            std::uint32_t sample_rate) {
  auto spill = checkpoints_dir / spill_name;
  auto earlier = checkpoint_files_in(checkpoints_dir);
  bool has_spill = file_size_or_zero(spill) > 0;
  // With no checkpoint and no raw audio there is nothing to settle; at most an empty spill file is
  // cleared away.
  if (earlier.empty() && !has_spill) {
    platform::remove_file_quietly(spill);
    return {};
  }
  // This still describes the earlier part, because the new part's info is written only after
  // settling. Without it, the new part's sample rate and the default output name stand in.
  auto part = read_part_info(checkpoints_dir);
  auto sealed = seal_leftover_pending_audio(ffmpeg_at, checkpoints_dir, part ? part->sample_rate : sample_rate);
  if (sealed) {
    // Listed again because sealing may just have added a checkpoint, which has to be joined too.
    earlier = checkpoint_files_in(checkpoints_dir);
    auto output = choose_recovery_target(meeting_folder, part ? std::optional(part->output_file) : std::nullopt);
    auto joined = join_mp4_files(ffmpeg_at, earlier, checkpoints_dir, output);
    if (joined) {
      LOG_WARN(incremental_saver_log, "Joined {} checkpoints that an earlier part left behind into {}", earlier.size(),
               output.string());
      // The pieces go only once the joined file exists. The spill file is gone already, since
      // sealing removes it after encoding.
      for (const auto& file : earlier) platform::remove_file_quietly(file);
      platform::remove_file_quietly(checkpoints_dir / "concat_list.txt");
      platform::remove_file_quietly(checkpoints_dir / part_file_name);
      return {};
    }
    // The target was chosen as a name not in use, so this removes only what the failed join may
    // have written.
    platform::remove_file_quietly(output);
    LOG_WARN(incremental_saver_log, "Could not join the checkpoints of an earlier part: {}", joined.error().text);
  } else {
    LOG_WARN(incremental_saver_log, "Could not encode the pending audio of an earlier part: {}", sealed.error());
  }

  fs::path aside;
  // Takes the first free number: if ".checkpoints-earlier-1" exists, the files go to
  // ".checkpoints-earlier-2", so two sets never mix.
  for (int n = 1;; ++n) {
    aside = meeting_folder / (".checkpoints-earlier-" + std::to_string(n));
    if (!platform::entry_exists(aside)) break;
  }
  std::error_code error;
  fs::create_directory(aside, error);
  if (error) return std::unexpected("Checkpoints of an earlier part could not be moved aside: " + error.message());
  // If sealing worked, this list includes the checkpoint it made. If it failed, the raw spill file
  // is moved instead, together with the part info that holds its sample rate.
  std::vector<fs::path> moving = earlier;
  for (const auto& name : {std::string(spill_name), std::string(part_file_name), std::string("concat_list.txt")})
    if (platform::entry_exists(checkpoints_dir / name)) moving.push_back(checkpoints_dir / name);
  for (const auto& file : moving) {
    // An error here stops the new saver from being created. Files already moved stay in the aside
    // folder and the rest stay where they were.
    fs::rename(file, aside / file.filename(), error);
    if (error) return std::unexpected("Checkpoints of an earlier part could not be moved aside: " + error.message());
  }
  LOG_WARN(incremental_saver_log, "Moved {} checkpoints of an earlier part aside to {}", earlier.size(), aside.string());
  return {};
}

// Appends the raw samples of `from` to `to` whole, or not at all when `to`'s file system cannot
// take them; answers whether they went in.
bool append_samples_file(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  const off_t start = ::lseek(out, 0, SEEK_END);
  std::vector<char> buffer(1 << 20);
  std::uint64_t copied = 0;
  bool failed = false;
  for (;;) {
    auto got = ::read(in, buffer.data(), buffer.size());
    // An interrupted read is simply repeated. A result of 0 is the end of the file and a negative
    // one a failure; both leave the loop, but only the failure sets the flag.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      auto put = ::write(out, buffer.data() + at, static_cast<std::size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failed = true;
        break;
      }
      at += put;
      copied += static_cast<std::uint64_t>(put);
    }
    if (failed) break;
  }
  // Written to the disk before the source goes: a power cut must not lose both copies.
  if (!failed && ::fsync(out) != 0) failed = true;
  if (failed) (void)!::ftruncate(out, start);
  // Closing can report a write error that came late, so its result counts towards success.
  bool closed = ::close(out) == 0;
  ::close(in);
  // A source without any bytes counts as not copied, so the caller does not go on to delete it.
  return !failed && closed && copied > 0;
}


// The mark of a hand-back under way: the folder handed back and the size of the spill file before.
struct ReturnMark {
  fs::path folder;
  // In bytes. Compared with the spill file's present size, it shows whether an interrupted append
  // had finished.
  std::uint64_t at = 0;
};

// A missing mark, text that does not parse and fields of the wrong type all read as no mark, and
// the hand-back then starts from the beginning.
std::optional<ReturnMark> read_return_mark(const fs::path& mark) {
  auto text = platform::read_whole_file(mark);
  if (!text) return std::nullopt;
  try {
    auto record = parse_json(*text);
    if (!record.is_object() || !record.value("at", Json()).is_number_unsigned()) return std::nullopt;
    return ReturnMark{.folder = record.value("folder", std::string()), .at = record["at"].get<std::uint64_t>()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The errno of a failed sync of `folder` (what was removed from it stays removed after a power cut), or 0.
int sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno is saved before the close, which could overwrite it.
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}
}  // namespace

// Indexes 0 and 1 both give the plain names; index 3 gives "audio_part3.mp4" and
// "sources_part3.m4a". The start time is the moment of this call, not that of the meeting's first
// part.
CheckpointPartInfo part_output_file_names(const ResumeSession& continuation, std::uint32_t sample_rate) {
  CheckpointPartInfo info;
  info.part_index = continuation.part_index;
  if (continuation.part_index <= 1) {
    info.output_file = "audio.mp4";
    info.sources_file = "sources.m4a";
  } else {
    info.output_file = "audio_part" + std::to_string(continuation.part_index) + ".mp4";
    info.sources_file = "sources_part" + std::to_string(continuation.part_index) + ".m4a";
  }
  info.offset_seconds = continuation.offset_seconds;
  info.sequence_base = continuation.sequence_base;
  info.resume_meeting_id = continuation.meeting_id;
  info.origin = continuation.origin;
  info.started_at = database::now_time_stamp();
  info.sample_rate = sample_rate;
  return info;
}

std::expected<IncrementalSaver, std::string> new_incremental_saver(std::shared_ptr<FfmpegLocation> ffmpeg,
                                                                   const fs::path& meeting_folder,
                                                                   std::uint32_t sample_rate,
                                                                   const ResumeSession& continuation) {
  auto checkpoints_dir = meeting_folder / ".checkpoints";
  // The ".checkpoints" folder has to exist already; it is not created here.
  std::error_code error;
  (void)fs::status(checkpoints_dir, error);
  if (error) return std::unexpected("Checkpoints directory does not exist: " + checkpoints_dir.string());
  // Has to come before the part info is written below, since that would replace the earlier part's
  // file names and sample rate that settling reads.
  TRY(settle_earlier_checkpoints(*ffmpeg, meeting_folder, checkpoints_dir, sample_rate));

  IncrementalSaver saver;
  saver.ffmpeg_ = std::move(ffmpeg);
  saver.checkpoints_dir_ = checkpoints_dir;
  saver.meeting_folder_ = meeting_folder;
  saver.part_info_ = part_output_file_names(continuation, sample_rate);
  // Thirty seconds of samples: at 48000 Hz that is 1,440,000. The rate is widened to 64 bits first
  // so that the product cannot overflow.
  saver.samples_per_checkpoint_ = static_cast<std::uint64_t>(sample_rate) * 30;
  saver.sample_rate_ = sample_rate;
  // A failure is only logged and recording goes on. Settling this part later would then fall back
  // on "audio.mp4" and the sample rate passed in.
  if (auto written = write_part_info(checkpoints_dir, saver.part_info_); !written)
    LOG_WARN(incremental_saver_log, "Could not write checkpoint part info: {}", written.error());
  return saver;
}

std::expected<IncrementalSaver, std::string> new_incremental_saver_for_new_meeting(std::shared_ptr<FfmpegLocation> ffmpeg,
                                                                                   const fs::path& meeting_folder,
                                                                                   std::uint32_t sample_rate) {
  return new_incremental_saver(std::move(ffmpeg), meeting_folder, sample_rate, ResumeSession{});
}

fs::path IncrementalSaver::spill_path() const { return pending_audio_path(checkpoints_dir_); }

fs::path pending_audio_path(const fs::path& checkpoints_dir) { return checkpoints_dir / spill_name; }

// Appends a copy of the blocks still in memory and leaves them there; audio in the spill file or
// the spare folder is not included. Answers the number of whole samples written, which can be
// fewer than memory holds: after 10 bytes, the last 2 are cut off and the answer is 2. A file that
// cannot be opened gives 0.
std::uint64_t IncrementalSaver::copy_memory_to(const fs::path& file) const {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::uint64_t bytes_written = 0;
  for (const auto& block : pending_chunks_) {
    auto bytes = reinterpret_cast<const char*>(block.data());
    std::size_t left = block.size() * sizeof(float);
    while (left > 0) {
      auto n = ::write(fd, bytes, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes += n;
      left -= static_cast<std::size_t>(n);
      bytes_written += static_cast<std::uint64_t>(n);
    }
    // Stops at the first block that did not fit, so that the copy is a beginning of the audio
    // without gaps.
    if (left > 0) break;
  }
  // Whole samples only: a sample cut off by a full file system goes.
  (void)!::ftruncate(fd, static_cast<off_t>(::lseek(fd, 0, SEEK_END) - static_cast<off_t>(bytes_written % sizeof(float))));
  ::close(fd);
  return bytes_written / sizeof(float);
}

// Empties memory into the spill file, else into the spare folder, else leaves it as it is. Blocks
// are dropped only after an append took all of them, and their counts move along, so the audio is
// counted in one place at a time.
void IncrementalSaver::spill_memory() {
  if (pending_chunks_.empty()) return;
  // Once audio waits in the spare folder, later audio follows it there until it all goes back:
  // the spill file never gets audio ahead of older audio.
  std::expected<void, std::string> spilled = std::unexpected(std::string("older audio waits in the spare folder"));
  if (spare_samples_ == 0) spilled = append_samples(spill_path(), pending_chunks_);
  if (spilled) {
    spilled_samples_ += memory_samples_;
    spilled_blocks_ += pending_chunks_.size();
  } else if (auto spared = spill_to_spare(); spared) {
    // Logged only when audio first turns to the spare folder, not on every later move while it
    // waits there.
    if (!memory_only_ && spare_samples_ == 0)
      LOG_WARN(incremental_saver_log, "Could not move pending audio to {} ({}); it waits in {}", spill_path().string(),
               spilled.error(), spare_folder_.string());
    spare_samples_ += memory_samples_;
    spare_blocks_ += pending_chunks_.size();
  } else {
    if (!memory_only_)
      LOG_WARN(incremental_saver_log, "Could not move pending audio to {} ({}) nor to a spare folder ({}); keeping it in memory",
               spill_path().string(), spilled.error(), spared.error());
    // The blocks stay in memory and the next call tries both places again. The flag also keeps the
    // warning above from being repeated each time.
    memory_only_ = true;
    return;
  }
  memory_only_ = false;
  pending_chunks_.clear();
  memory_samples_ = 0;
}

// The spare folder is made once and used until its audio goes back or is dropped. If only the
// append fails, the folder and its record stay, and the next attempt uses them again.
std::expected<void, std::string> IncrementalSaver::spill_to_spare() {
  if (spare_root_.empty()) return std::unexpected(std::string("no data folder"));
  if (spare_folder_.empty()) {
    auto folder = spare_root_ / new_uuid_v4();
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
    // The record first: after a crash the next start knows which recording the audio belongs to.
    if (auto written = write_held_record(folder, checkpoints_dir_, sample_rate_, 0); !written) {
      // Without its record the folder could not be matched to a recording, so it is not kept.
      fs::remove_all(folder, error);
      return written;
    }
    spare_folder_ = folder;
  }
  return append_samples(spare_folder_ / held_audio_name, pending_chunks_);
}

// Appends the spare audio behind the spill file's older audio and moves the counts with it. The
// hand-back deletes the folder, so its path is cleared and a later spill makes a new one. On
// failure the counts stay as they were, and the next checkpoint tries again.
std::expected<void, std::string> IncrementalSaver::return_spare() {
  if (!hand_back_held_audio(spare_folder_, spill_path()))
    return std::unexpected(fmt::format("The pending audio in {} could not go back to {}", spare_folder_.string(),
                                       checkpoints_dir_.string()));
  LOG_INFO(incremental_saver_log, "The pending audio in {} is back in {}", spare_folder_.string(), checkpoints_dir_.string());
  spilled_samples_ += spare_samples_;
  spilled_blocks_ += spare_blocks_;
  spare_samples_ = 0;
  spare_blocks_ = 0;
  spare_folder_.clear();
  return {};
}

// Also true when memory was empty to begin with. The audio may have gone to either the spill file
// or the spare folder.
bool IncrementalSaver::move_memory_to_disk() {
  spill_memory();
  return memory_samples_ == 0;
}

// Gives no place while some audio could only be kept in memory, because the spare folder would
// then not hold all that waits outside the spill file.
std::optional<fs::path> IncrementalSaver::waiting_place() const {
  if (spare_samples_ == 0 || memory_only_) return std::nullopt;
  return spare_folder_;
}

// Keeps the samples even when it returns an error, so the caller must not add the same chunk
// again. An error means only that no checkpoint could be written this time.
std::expected<void, std::string> IncrementalSaver::add_chunk(std::vector<float> samples) {
  memory_samples_ += samples.size();
  pending_chunks_.push_back(std::move(samples));
  if (pending_sample_count() < retry_at_.value_or(samples_per_checkpoint_)) {
    // Between attempts memory is emptied only once it holds more than one checkpoint's worth,
    // instead of at every chunk.
    if (retry_at_ && memory_samples_ > samples_per_checkpoint_) spill_memory();
    return {};
  }
  auto written = write_checkpoint();
  if (written) {
    clear_pending();
    return {};
  }
  // Waits for another checkpoint's worth before encoding again. At 48000 Hz a failure at 1,440,000
  // samples puts the next attempt at 2,880,000; without this, every further chunk would start an
  // encode.
  retry_at_ = pending_sample_count() + samples_per_checkpoint_;
  // Out of memory at once, so that where the audio waits is known as soon as writing fails.
  spill_memory();
  return written;
}

// Encodes everything pending as one file, straight from memory if it is all there, otherwise
// through the spill file. It leaves the pending audio in place, so clear_pending has to follow a
// success, or the same audio would go into the next checkpoint as well.
std::expected<void, std::string> IncrementalSaver::write_checkpoint() {
  std::uint64_t count = pending_sample_count();
  // Nothing pending counts as success, but no file is made and the checkpoint number stays.
  if (count == 0) {
    LOG_WARN(incremental_saver_log, "Attempted to save empty checkpoint, skipping");
    return {};
  }
  auto path = checkpoints_dir_ / checkpoint_file_name(checkpoint_count_);
  // Only an earlier failed attempt at this same checkpoint can lie here; it is not counted.
  platform::remove_file_quietly(path);
  std::expected<void, std::string> encoded;
  if (spilled_samples_ > 0 || spare_samples_ > 0) {
    // The spare audio is older than what is in memory, so it goes back first. With the spare
    // folder empty again, the spill below can append to the spill file.
    if (spare_samples_ > 0) TRY(return_spare());
    spill_memory();
    // If the newest audio stayed in memory or went to the spare folder, the spill file is
    // incomplete, and encoding it would leave that audio out.
    if (memory_samples_ > 0 || spare_samples_ > 0)
      return std::unexpected("Could not move pending audio to " + spill_path().string());
    encoded = encode_raw_file_to_mp4(*ffmpeg_, spill_path(), sample_rate_, 1, path);
  } else {
    std::vector<float> samples;
    samples.reserve(count);
    for (const auto& block : pending_chunks_) samples.insert(samples.end(), block.begin(), block.end());
    encoded = encode_samples_to_mp4(*ffmpeg_, samples, sample_rate_, 1, path);
  }
  if (!encoded) {
    platform::remove_file_quietly(path);  // a half-written file would block the next attempt under this name
    return encoded;
  }
  // Raised only after a successful encode, so that a failed attempt uses the same number again and
  // the numbering has no holes.
  ++checkpoint_count_;
  part_info_.samples_written += count;
  float duration = static_cast<float>(count) / static_cast<float>(sample_rate_);
  // The checkpoint itself is already written, so a failure here is not passed on; returning it
  // would make add_chunk keep and encode the audio again.
  if (auto written = write_part_info(checkpoints_dir_, part_info_); !written)
    LOG_WARN(incremental_saver_log, "Could not update checkpoint part info: {}", written.error());
  LOG_INFO(incremental_saver_log, "Saved checkpoint {}: {:.2f}s of audio ({} samples)", checkpoint_count_, duration, count);
  return {};
}

// Drops the pending audio from all three places, so it may run only once that audio is in a
// finished checkpoint.
void IncrementalSaver::clear_pending() {
  pending_chunks_.clear();
  memory_samples_ = 0;
  if (spilled_samples_ > 0) platform::remove_file_quietly(spill_path());
  spilled_samples_ = 0;
  spilled_blocks_ = 0;
  // The folder can exist while no samples are counted in it, when it was made but the append
  // failed. The path is therefore tested, not the count.
  if (!spare_folder_.empty()) {
    std::error_code error;
    fs::remove_all(spare_folder_, error);
    spare_folder_.clear();
  }
  spare_samples_ = 0;
  spare_blocks_ = 0;
  memory_only_ = false;
  // The next checkpoint is due at the normal size again.
  retry_at_.reset();
}

// Does not wait for a saver that is at work, so 0 can mean either "busy" or "no checkpoint yet".
std::uint32_t checkpoint_count_unless_busy(SharedIncrementalSaver& saver) {
  std::unique_lock busy(saver.mutex, std::try_to_lock);
  return busy ? saver.saver.checkpoint_count() : 0;
}

std::expected<void, std::string> write_part_info(const fs::path& checkpoints_dir, const CheckpointPartInfo& info) {
  auto path = checkpoints_dir / part_file_name;
  auto temporary = path;
  // Only the ".json" ending is replaced, which gives "part.json.tmp" in the same folder.
  temporary.replace_extension("json.tmp");
  return platform::write_file_replacing(path, temporary, write_json_pretty(to_json_value(info)));
}

// A missing file and one that does not parse as a record look the same to callers, who have to
// manage without the info.
std::optional<CheckpointPartInfo> read_part_info(const fs::path& checkpoints_dir) {
  auto text = platform::read_whole_file(checkpoints_dir / part_file_name);
  if (!text) return std::nullopt;
  try {
    return read_json<CheckpointPartInfo>(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

// Three digits are a minimum: 7 gives "audio_chunk_007.mp4" and 1000 gives "audio_chunk_1000.mp4".
std::string checkpoint_file_name(std::uint64_t number) { return fmt::format("audio_chunk_{:03}.mp4", number); }

std::optional<std::uint64_t> checkpoint_number(const fs::path& file) {
  constexpr std::string_view prefix = "audio_chunk_", suffix = ".mp4";
  std::string name = file.filename().string();
  std::string_view text = name;
  if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
  // The prefix and suffix cannot overlap, so the length does not go below zero.
  // "audio_chunk_012.mp4" leaves "012", which reads as 12; "audio_chunk_.mp4" leaves nothing and
  // is refused.
  text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Digits too large for 64 bits are refused as well, not wrapped round.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// Sorts by number, since by text "audio_chunk_1000.mp4" would come before "audio_chunk_999.mp4"
// and the joined audio would be out of order. Files without a number follow, sorted by name.
void sort_checkpoint_files(std::vector<fs::path>& files) {
  std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    auto na = checkpoint_number(a), nb = checkpoint_number(b);
    if (na && nb) return *na < *nb;
    if (na || nb) return na.has_value();
    return a.filename() < b.filename();
  });
}

// A read error ends the walk and keeps what was found so far. The ending is matched exactly, so
// ".MP4" is passed over.
std::vector<fs::directory_entry> collect_mp4_entries(fs::directory_iterator listing) {
  std::vector<fs::directory_entry> kept;
  std::error_code error;
  for (auto it = std::move(listing); it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().extension() == ".mp4") kept.push_back(*it);
  }
  return kept;
}

// The name may come from a stored record, so one such as "../x.mp4" is replaced by "audio.mp4", as
// is a missing one.
fs::path recovery_audio_file(const fs::path& meeting_folder, const std::optional<std::string>& name) {
  return meeting_folder / (name && is_plain_file_name(*name) ? *name : "audio.mp4");
}

// Gives a name not yet in use, which matters because join_mp4_files tells FFmpeg to overwrite its
// output. If "audio.mp4" and "audio_recovered_1.mp4" exist, the answer is "audio_recovered_2.mp4".
fs::path choose_recovery_target(const fs::path& meeting_folder, const std::optional<std::string>& name) {
  auto target_path = recovery_audio_file(meeting_folder, name);
  if (!platform::entry_exists(target_path)) return target_path;
  LOG_WARN(incremental_saver_log, "The recovery's audio file {} already exists; keeping it and writing a separate file", target_path.string());
  for (std::uint64_t n = 1;; ++n) {
    auto candidate = meeting_folder / ("audio_recovered_" + std::to_string(n) + ".mp4");
    if (!platform::entry_exists(candidate)) return candidate;
  }
}

// Joins the files in the order given, so the caller has to sort them first. The list file stays in
// `list_folder` afterwards, after a success too.
std::expected<void, JoinFailure> join_mp4_files(FfmpegLocation& ffmpeg_at,
                                                const std::vector<fs::path>& files, const fs::path& list_folder,
                                                const fs::path& output) {
  // Marks failures that come before FFmpeg is started: a path that does not resolve, no FFmpeg, or
  // a list that cannot be written.
  auto setup_failure = [](std::string text) { return std::unexpected(JoinFailure{.setup = true, .text = std::move(text)}); };
  std::vector<fs::path> canonical;
  for (const auto& file : files) {
    std::error_code error;
    canonical.push_back(fs::canonical(file, error));
    if (error) return setup_failure("Failed to canonicalize path: " + error.message());
  }
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return setup_failure("FFmpeg not found. Please install FFmpeg to recover audio.");
  auto list = list_folder / "concat_list.txt";
  std::error_code unresolved;
  auto contents = ffmpeg_concat_list(canonical, fs::canonical(list_folder, unresolved));
  if (!contents) return std::unexpected(JoinFailure{.text = contents.error()});
  {
    // The enclosing block closes the list before FFmpeg reads it. A failed open or write leaves
    // the stream in a failed state, so the one check after the flush covers both.
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    out << *contents;
    if (!out.flush()) return setup_failure("Failed to write concat file: " + list.string());
  }
  // "-c copy" joins the streams without encoding them again, so the files need matching formats.
  // "-y" replaces an existing output without asking.
  auto result = platform::run_process({*ffmpeg,
                                       {"-f", "concat", "-safe", "0", "-i", ffmpeg_file_argument(list), "-c", "copy",
                                        "-y", ffmpeg_file_argument(output)}});
  if (!result) return std::unexpected(JoinFailure{.text = "Failed to run FFmpeg: " + result.error().message});
  if (!result->status.success()) {
    auto said = ffmpeg_error_text(result->err);
    return std::unexpected(JoinFailure{.text = "FFmpeg concat failed: " + said, .ffmpeg_error = said});
  }
  return {};
}

// One past the highest number, not the first gap: 000, 001 and 004 give 005, so the new file sorts
// behind all the older audio. An empty folder gives 000.
fs::path next_checkpoint_path(const fs::path& checkpoints_dir) {
  std::uint64_t next = 0;
  for (const auto& file : checkpoint_files_in(checkpoints_dir))
    if (auto number = checkpoint_number(file)) next = std::max(next, *number + 1);
  return checkpoints_dir / checkpoint_file_name(next);
}

std::expected<void, std::string> write_held_record(const fs::path& folder, const fs::path& checkpoints_dir,
                                                   std::uint32_t sample_rate, std::uint64_t held_samples) {
  const auto made = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  Json record{{"checkpoints", checkpoints_dir.string()},
              {"sample_rate", sample_rate},
              {"held_samples", held_samples},
              {"made", made.count()}};
  return platform::write_file_atomic(folder / held_record_name, write_json(record));
}

// Appends a held folder's audio to `to` and then deletes the folder. The mark, written beforehand,
// lets a call after a crash see how far the last one came. Suppose `to` had 4000 bytes and 1000
// are held: at 5000 the audio is in already, at 4600 the file is cut to 4000 and the append
// repeated, and at 4000 it is simply appended.
bool hand_back_held_audio(const fs::path& folder, const fs::path& to) {
  const auto audio = folder / held_audio_name;
  const std::uint64_t kept = file_size_or_zero(audio);
  if (kept == 0) return false;
  const auto mark = to.parent_path() / return_mark_name;
  std::uint64_t at = file_size_or_zero(to);
  bool in_already = false;
  // A mark that names another folder says nothing about this one and is ignored.
  if (auto marked = read_return_mark(mark); marked && marked->folder.lexically_normal() == folder.lexically_normal()) {
    in_already = at >= marked->at + kept;
    if (!in_already && at > marked->at && ::truncate(to.c_str(), static_cast<off_t>(marked->at)) != 0) return false;
    // From here on this is the size before the hand-back, also when the audio is in already, so
    // the cut below can take the whole copy out again.
    at = marked->at;
  }
  if (in_already) {
    LOG_WARN(incremental_saver_log, "The audio of {} was back in {} already when the program ended", folder.string(),
             to.string());
  } else {
    // Has to be written before the first byte is appended; otherwise a crash during the copy would
    // leave no sign of where the old audio ended.
    if (!platform::write_file_atomic(mark, write_json(Json{{"folder", folder.string()}, {"at", at}}))) return false;
    if (!append_samples_file(audio, to)) {
      platform::remove_file_quietly(mark);
      return false;
    }
  }
  // The record goes first: a folder without one names no recording, so the mark may go after it.
  if (::unlink((folder / held_record_name).c_str()) != 0 && errno != ENOENT) {
    (void)!::truncate(to.c_str(), static_cast<off_t>(at));
    // The record is still there, so the folder remains the holder of the audio. With the copy cut
    // off again, a later hand-back does not add it twice.
    platform::remove_file_quietly(mark);
    return false;
  }
  // Synced before the mark goes: if a power cut brought the record back with no mark beside it,
  // the audio would be appended a second time.
  if (int error = sync_folder(folder))
    LOG_WARN(incremental_saver_log, "Could not sync {}: {}", folder.string(), platform::os_error_text(error));
  std::error_code error;
  fs::remove_all(folder, error);
  platform::remove_file_quietly(mark);
  return true;
}

// The division drops an incomplete last sample: 10 bytes count as 2 samples.
std::uint64_t leftover_pending_sample_count(const fs::path& checkpoints_dir) {
  return file_size_or_zero(checkpoints_dir / spill_name) / sizeof(float);
}

// Turns a leftover spill file into the next numbered checkpoint. Raw samples carry no rate, so the
// caller has to give the one they were recorded at. The spill file goes only after a successful
// encode, so a failure can be tried again; having no spill file is a success.
std::expected<void, std::string> seal_leftover_pending_audio(FfmpegLocation& ffmpeg_at, const fs::path& checkpoints_dir,
                                                             std::uint32_t sample_rate) {
  auto spill = checkpoints_dir / spill_name;
  if (file_size_or_zero(spill) == 0) {
    platform::remove_file_quietly(spill);
    return {};
  }
  auto output = next_checkpoint_path(checkpoints_dir);
  auto encoded = encode_raw_file_to_mp4(ffmpeg_at, spill, sample_rate, 1, output);
  if (!encoded) {
    platform::remove_file_quietly(output);
    return encoded;
  }
  platform::remove_file_quietly(spill);
  return {};
}

// ".sources.raw" is part 1 and ".sources_part3.raw" is part 3.
std::optional<std::uint32_t> parse_sources_raw_part(std::string_view file_name) {
  if (file_name == ".sources.raw") return 1;
  constexpr std::string_view prefix = ".sources_part", suffix = ".raw";
  if (!file_name.starts_with(prefix) || !file_name.ends_with(suffix) || file_name.size() < prefix.size() + suffix.size())
    return std::nullopt;
  auto digits = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size());
  // One leading plus sign is allowed, so "+3" reads as 3, while "++3" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Numbers 0 and 1 are refused here, since part 1 goes only by the plain name.
  if (error != std::errc() || end != digits.data() + digits.size() || number < 2) return std::nullopt;
  return number;
}

std::vector<std::pair<std::uint32_t, fs::path>> list_sources_raw_parts(const fs::path& meeting_folder) {
  std::vector<std::pair<std::uint32_t, fs::path>> parts;
  std::error_code error;
  if (fs::is_regular_file(meeting_folder / ".sources.raw", error)) parts.emplace_back(1, meeting_folder / ".sources.raw");
  fs::directory_iterator listing(meeting_folder, error);
  if (!error) {
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      auto number = parse_sources_raw_part(utf8_lossy(it->path().filename().string()));
      std::error_code kind_error;
      // Part 1 was added above, so the walk takes only 2 and up and does not list it twice.
      if (number && *number >= 2 && it->is_regular_file(kind_error)) parts.emplace_back(*number, it->path());
    }
  }
  // A directory gives its entries in no fixed order. Parts sort by number, then by path, so
  // "part03" and "part3" are both kept, side by side.
  std::sort(parts.begin(), parts.end());
  return parts;
}

}  // namespace tovrinax::audio
