#include "audio/recording/held_audio.hpp"

#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "audio/storage_check.hpp"
#include "core/confirmation.hpp"
#include "core/kept_file.hpp"
#include "platform/desktop/windows.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "notifications/manager.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace tovrinax::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view held_audio_log = "app_lib::audio::held_audio";
constexpr std::string_view held_folder_name = "held-audio";

struct HeldRecordings {
  std::mutex mutex;
  std::vector<std::shared_ptr<SharedIncrementalSaver>> savers;
};

HeldRecordings& held_recordings(App& app) { return *app.state().get_or_make<HeldRecordings>(); }

std::string minutes_of(double seconds) { return fmt::format("{:.1f}", seconds / 60.0); }

// Shown as the program starts; pages that open later find the recording in the recovery.
void show_held_audio_notice(App& app, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string body;
  for (const auto& line : lines) body += (body.empty() ? "" : "\n") + line;
  LOG_WARN(held_audio_log, "{}", body);
  notifications::Notification notice;
  notice.title = app_text(app, "heldAudio.title");
  notice.body = body;
  notice.notification_type.kind = notifications::NotificationKind::system_error;
  notice.priority = notifications::NotificationPriority::high;
  notifications::show_in_background(app, std::move(notice), held_audio_log);
}

// What waits, and what was lost.
std::vector<std::string> waiting_lines(App& app, const RestoredHeldAudio& restored) {
  std::vector<std::string> lines;
  for (const auto& waiting : restored.waiting) {
    if (waiting.told_before) continue;
    const std::string folder = utf8_lossy(waiting.meeting_folder.string());
    const std::string amount = minutes_of(waiting.seconds);
    // Named by what keeps the folder from taking it, with what to do about that, and by where it waits.
    if (waiting.on_disk) {
      lines.push_back(waiting.because == FailureKind::folder_missing
                          ? app_text(app, "heldAudio.folderGoneOnDisk",
                                     {{"minutes", amount}}, {{"folder", folder}, {"place", utf8_lossy(waiting.kept_in.string())}})
                          : app_text(app, "heldAudio.waitingOnDisk",
                                     {{"minutes", amount},
                                      {"reason", failure_sentence(interface_language(app), waiting.because)},
                                      {"place", utf8_lossy(waiting.kept_in.string())}}));
    } else if (waiting.because == FailureKind::folder_missing) {
      lines.push_back(app_text(app, "heldAudio.folderGone", {{"minutes", amount}, {"folder", folder}}));
    } else if (waiting.because == FailureKind::disk_full) {
      lines.push_back(app_text(app, "heldAudio.waiting", {{"minutes", amount}}));
    } else {
      lines.push_back(app_text(app, "heldAudio.waitingRefused",
                               {{"minutes", amount}, {"reason", failure_sentence(interface_language(app), waiting.because)}}));
    }
  }
  if (restored.lost_seconds > 0) lines.push_back(app_text(app, "heldAudio.lost", {{"minutes", minutes_of(restored.lost_seconds)}}));
  return lines;
}

// What came back at this start, and the folders whose audio still waits elsewhere, for
// `finish_restored_recordings`.
struct RestoredAtStart {
  std::vector<std::pair<fs::path, double>> folders;
  std::vector<fs::path> waiting;
};

// Beside the checkpoints of a meeting whose audio could not be joined into its audio (FFmpeg
// missing, say) when it came back at a start or when a quit found it waiting there: its seconds,
// so that a later start tries again. It goes with the checkpoints once they are joined.
constexpr std::string_view join_later_name = "join-at-start.json";

void mark_for_a_later_join(const fs::path& folder, double seconds) {
  auto marked = write_file_kept(folder / ".checkpoints" / join_later_name, write_json(Json{{"seconds", seconds}}));
  if (!marked) LOG_WARN(held_audio_log, "{} could not be marked for a join at a later start: {}", folder.string(), marked.error());
}

}  // namespace

void hold_recording_audio(App& app, std::shared_ptr<SharedIncrementalSaver> saver) {
  if (!saver) return;
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  if (std::find(held.savers.begin(), held.savers.end(), saver) == held.savers.end()) held.savers.push_back(std::move(saver));
}

void release_recording_audio(App& app, const std::shared_ptr<SharedIncrementalSaver>& saver) {
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  std::erase(held.savers, saver);
}

bool is_held(App& app, const std::shared_ptr<SharedIncrementalSaver>& saver) {
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  return std::find(held.savers.begin(), held.savers.end(), saver) != held.savers.end();
}

double held_audio_seconds(App& app) {
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  double seconds = 0;
  for (const auto& shared : held.savers) {
    std::lock_guard saver(shared->mutex);
    // What waits in a spare folder is on the disk, and what memory still holds goes there at the exit.
    if (shared->saver.sample_rate() > 0 && shared->saver.audio_only_in_memory())
      seconds += static_cast<double>(shared->saver.pending_samples_in_memory()) / shared->saver.sample_rate();
  }
  return seconds;
}

namespace {
// Why the first held recording's folder cannot take its audio; none when each one can now.
std::optional<FailureKind> held_audio_trouble(App& app) {
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  for (const auto& shared : held.savers) {
    std::lock_guard saver(shared->mutex);
    if (!shared->saver.audio_only_in_memory() || shared->saver.pending_samples_in_memory() == 0) continue;
    if (auto trouble = saving_trouble(shared->saver)) return trouble;
  }
  return std::nullopt;
}
}  // namespace

bool may_quit_while_audio_held(App& app) {
  auto& session = recording_session(app);
  auto since = session.storage_failing_since();
  // The running recording's audio waits in a spare folder on the disk, or in its meeting folder
  // while FFmpeg is missing: a quit loses none of it.
  if (session.audio_waits_in() || session.storage_trouble() == FailureKind::ffmpeg_missing) since.reset();
  const double held = held_audio_seconds(app);
  if (!since && held <= 0) return true;
  // The question names what keeps the audio from its folder, and what to do about it.
  auto reason = [&](FailureKind trouble) { return failure_sentence(interface_language(app), trouble); };
  std::string body;
  if (since) {
    std::time_t when = std::chrono::system_clock::to_time_t(*since);
    const std::tm local = tovrinax::local_time(when);
    const std::string at = fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
    const auto trouble = session.storage_trouble().value_or(FailureKind::disk_full);
    body = trouble == FailureKind::disk_full ? app_text(app, "quit.diskFull", {{"since", at}})
                                             : app_text(app, "quit.storageRefused", {{"since", at}, {"reason", reason(trouble)}});
  } else {
    const std::string minutes = fmt::format("{:.1f}", held / 60.0);
    const auto trouble = held_audio_trouble(app).value_or(FailureKind::disk_full);
    body = trouble == FailureKind::disk_full ? app_text(app, "quit.audioHeld", {{"minutes", minutes}})
                                             : app_text(app, "quit.audioHeldRefused", {{"minutes", minutes}, {"reason", reason(trouble)}});
  }
  if (auto main = app.windows().get_window("main")) (void)main->show();
  auto answer = ask_user_confirmation_if_shown(app, {.body = body,
                                                     .yes = app_text(app, "quit.anyway"),
                                                     .cancel = app_text(app, "quit.stay"),
                                                     .language = {}});
  return answer.value_or(true);
}

void keep_held_audio_for_next_start(App& app) {
  std::vector<std::shared_ptr<SharedIncrementalSaver>> savers;
  {
    auto& held = held_recordings(app);
    std::lock_guard lock(held.mutex);
    savers = held.savers;
  }
  if (savers.empty()) return;
  auto runtime = app.runtime_dir();
  for (const auto& shared : savers) {
    std::lock_guard lock(shared->mutex);
    IncrementalSaver& saver = shared->saver;
    if (saver.sample_rate() == 0) continue;
    if (saver.pending_samples_in_memory() == 0) {
      // Waiting beside its checkpoints (FFmpeg missing): no recovery offers a saved meeting's, so
      // the next start joins it.
      if (saver.pending_sample_count() > 0 && !saver.waiting_place())
        mark_for_a_later_join(saver.meeting_folder(),
                              static_cast<double>(saver.pending_sample_count()) / saver.sample_rate());
      continue;
    }
    const double in_memory = static_cast<double>(saver.pending_samples_in_memory()) / saver.sample_rate();
    if (saver.move_memory_to_disk()) {
      LOG_WARN(held_audio_log, "{:.1f} s of {} held in memory wait on the disk for the next start", in_memory,
               saver.meeting_folder().string());
      continue;
    }
    const std::uint64_t held = saver.pending_samples_in_memory();
    const double seconds = static_cast<double>(held) / saver.sample_rate();
    if (!runtime) {
      LOG_ERROR(held_audio_log, "{:.1f} s of a recording held in memory are lost: no runtime folder ({})", seconds,
                runtime.error());
      continue;
    }
    auto folder = *runtime / held_folder_name / new_uuid_v4();
    std::error_code error;
    fs::create_directories(folder, error);
    // The record first: should the audio not fit, the next start still knows what was held.
    if (error || !write_held_record(folder, saver.checkpoints_dir(), saver.sample_rate(), held)) {
      LOG_ERROR(held_audio_log, "{:.1f} s of a recording held in memory are lost: the runtime folder cannot be written",
                seconds);
      continue;
    }
    auto kept = saver.copy_memory_to(folder / held_audio_name);
    LOG_WARN(held_audio_log, "{:.1f} s of {} kept in memory for the next start ({} of {} samples)", seconds,
             saver.meeting_folder().string(), kept, held);
  }
}

HeldAudioFolders held_audio_folders(App& app) {
  HeldAudioFolders folders;
  if (auto data = app.data_dir()) folders.data = *data / held_folder_name;
  if (auto runtime = app.runtime_dir()) folders.runtime = *runtime / held_folder_name;
  return folders;
}

namespace {
struct KeptAudio {
  fs::path folder;
  fs::path checkpoints;
  std::uint64_t rate = 0;
  std::uint64_t held = 0;  // what the audio file should hold; 0 when it holds all there is
  std::uint64_t kept = 0;
  bool told_gone = false;
  std::int64_t made = 0;  // milliseconds since 1970
  double seconds(std::uint64_t samples) const { return rate ? static_cast<double>(samples) / static_cast<double>(rate) : 0.0; }
};

// The folders of kept audio under `root` whose record can be read. Others belong to no recording
// and are removed at a start (`tidy`); at any other time one may be a spare folder being made.
std::vector<KeptAudio> kept_audio_in(const fs::path& root, bool tidy) {
  std::vector<KeptAudio> found;
  std::error_code error;
  if (!fs::is_directory(root, error)) return found;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    KeptAudio kept{.folder = entry.path()};
    auto text = platform::read_whole_file(kept.folder / held_record_name);
    std::optional<Json> record;
    try {
      if (text) record = parse_json(*text);
    } catch (const std::exception&) {
      // A record that does not parse names no recording either: the test below drops or skips it.
    }
    if (!record || !record->is_object() || record->value("checkpoints", std::string()).empty()) {
      if (!tidy) continue;
      // A record that names no recording has nowhere to go back to.
      LOG_WARN(held_audio_log, "Kept audio of no recording is dropped: {}", kept.folder.string());
      fs::remove_all(kept.folder, error);
      continue;
    }
    kept.checkpoints = record->value("checkpoints", std::string());
    kept.rate = record->value("sample_rate", std::uint64_t{0});
    kept.held = record->value("held_samples", std::uint64_t{0});
    kept.told_gone = record->value("told_gone", false);
    kept.made = record->value("made", std::int64_t{0});
    const auto audio = kept.folder / held_audio_name;
    kept.kept = fs::exists(audio, error) ? fs::file_size(audio, error) / sizeof(float) : 0;
    found.push_back(std::move(kept));
  }
  // The older first, where one recording left two (a spare folder made again after the first went back).
  std::sort(found.begin(), found.end(), [](const KeptAudio& a, const KeptAudio& b) { return a.made < b.made; });
  return found;
}

bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }
}  // namespace

RestoredHeldAudio restore_held_audio(const HeldAudioFolders& folders) {
  RestoredHeldAudio restored;
  // A recording whose older audio still waits keeps its later audio waiting too: the audio beside
  // its checkpoints stays in the order it was recorded.
  std::vector<fs::path> blocked;
  auto is_blocked = [&](const fs::path& checkpoints) {
    return std::any_of(blocked.begin(), blocked.end(), [&](const fs::path& b) { return same_folder(b, checkpoints); });
  };
  for (const auto& [root, on_disk] : {std::pair{folders.data, true}, std::pair{folders.runtime, false}}) {
    if (!root) continue;
    for (auto& kept : kept_audio_in(*root, true)) {
      std::error_code error;
      const double missing = kept.seconds(kept.held > kept.kept ? kept.held - kept.kept : 0);
      if (kept.kept == 0) {
        restored.lost_seconds += missing;
        fs::remove_all(kept.folder, error);
        continue;
      }
      WaitingHeldAudio waiting{.meeting_folder = kept.checkpoints.parent_path(),
                               .kept_in = kept.folder,
                               .on_disk = on_disk,
                               .seconds = kept.seconds(kept.kept)};
      if (!fs::is_directory(kept.checkpoints, error)) {
        // The recording's folder is gone (its disk not connected, the folder in the trash): the audio
        // stays where it is kept, to go back once the folder is there again. The user is told once.
        LOG_WARN(held_audio_log, "The folder of {} is gone: the {:.1f} s kept wait in {}", kept.checkpoints.string(),
                 waiting.seconds, kept.folder.string());
        waiting.because = FailureKind::folder_missing;
        waiting.told_before = kept.told_gone;
        if (!kept.told_gone) {
          Json record{{"checkpoints", kept.checkpoints.string()}, {"sample_rate", kept.rate},
                      {"held_samples", kept.held}, {"made", kept.made}, {"told_gone", true}};
          if (auto marked = write_file_kept(kept.folder / held_record_name, write_json(record)); !marked)
            LOG_WARN(held_audio_log, "Could not mark {} as told: {}", kept.folder.string(), marked.error());
        }
        blocked.push_back(kept.checkpoints);
        restored.waiting.push_back(std::move(waiting));
        continue;
      }
      if (is_blocked(kept.checkpoints) || !hand_back_held_audio(kept.folder, pending_audio_path(kept.checkpoints))) {
        LOG_WARN(held_audio_log, "No room yet beside {} for the {:.1f} s kept: they wait in {}", kept.checkpoints.string(),
                 waiting.seconds, kept.folder.string());
        waiting.because = storage_trouble(kept.checkpoints, kept.kept * sizeof(float)).value_or(FailureKind::disk_full);
        blocked.push_back(kept.checkpoints);
        // What was not kept is counted once, when it is finally given up or put back.
        restored.waiting.push_back(std::move(waiting));
        continue;
      }
      LOG_INFO(held_audio_log, "{:.1f} s kept {} are back beside {}", waiting.seconds, on_disk ? "on the disk" : "in memory",
               kept.checkpoints.string());
      restored.restored_seconds += waiting.seconds;
      auto back = std::find_if(restored.restored_to.begin(), restored.restored_to.end(),
                               [&](const auto& entry) { return same_folder(entry.first, waiting.meeting_folder); });
      if (back == restored.restored_to.end())
        restored.restored_to.emplace_back(waiting.meeting_folder, waiting.seconds);
      else
        back->second += waiting.seconds;
      restored.lost_seconds += missing;
    }
  }
  return restored;
}

void restore_held_audio_at_start(App& app) {
  auto restored = restore_held_audio(held_audio_folders(app));
  // A folder whose later audio still waits is left as it is: joined now, the rest could not follow.
  std::erase_if(restored.restored_to, [&](const auto& entry) {
    return std::any_of(restored.waiting.begin(), restored.waiting.end(),
                       [&](const WaitingHeldAudio& waiting) { return same_folder(waiting.meeting_folder, entry.first); });
  });
  auto at_start = app.state().get_or_make<RestoredAtStart>();
  at_start->folders = restored.restored_to;
  at_start->waiting.clear();
  for (const auto& waiting : restored.waiting) at_start->waiting.push_back(waiting.meeting_folder);
  show_held_audio_notice(app, waiting_lines(app, restored));
}

namespace {
// The meetings' folders an earlier start or quit marked, with their seconds.
std::vector<std::pair<fs::path, double>> marked_for_a_join(const FolderOwners& owners) {
  std::vector<std::pair<fs::path, double>> marked;
  for (const auto& entry : owners) {
    fs::path folder = entry.first;
    auto text = platform::read_whole_file(folder / ".checkpoints" / join_later_name);
    if (!text) continue;
    double seconds = 0;
    try {
      seconds = parse_json(*text).value("seconds", 0.0);
    } catch (const std::exception&) {
      // The mark itself says the folder waits for a join; its seconds only size the notice and the
      // log, so a damaged mark is still joined, counted as 0 s, rather than left behind for good.
    }
    marked.emplace_back(std::move(folder), seconds);
  }
  return marked;
}

void join_restored_recordings(App& app, std::vector<std::pair<fs::path, double>> folders,
                              const std::vector<fs::path>& waiting) {
  FolderOwners owners;
  try {
    if (auto pool = database::library_pool(app)) owners = meetings_by_folder(*pool);
  } catch (const std::exception& error) {
    LOG_WARN(held_audio_log, "The library could not be asked which meetings hold the folders: {}", error.what());
  }
  // A folder whose later audio still waits elsewhere is joined once all of it is back.
  for (auto& earlier : marked_for_a_join(owners))
    if (std::none_of(folders.begin(), folders.end(), [&](const auto& entry) { return same_folder(entry.first, earlier.first); }) &&
        std::none_of(waiting.begin(), waiting.end(), [&](const fs::path& folder) { return same_folder(folder, earlier.first); }))
      folders.push_back(std::move(earlier));
  if (folders.empty()) return;
  // Looked for once: without it none can be joined, and the log says so once.
  auto ffmpeg = ffmpeg_location(app);
  const bool have_ffmpeg = ffmpeg->path().has_value();
  double to_recover = 0, joined = 0;
  std::vector<std::string> lines;
  for (const auto& [folder, seconds] : folders) {
    if (!owner_of(owners, folder)) {
      to_recover += seconds;
      continue;
    }
    auto why = FailureKind::ffmpeg_missing;
    if (have_ffmpeg) {
      auto recovered = recover_audio_from_checkpoints(*ffmpeg, folder, recording_lock_path(app));
      if (recovered && recovered->status == "success") {
        platform::remove_file_quietly(folder / ".checkpoints" / join_later_name);
        if (auto cleaned = cleanup_checkpoints(folder); !cleaned)
          LOG_WARN(held_audio_log, "The checkpoints of {} stay: {}", folder.string(), cleaned.error());
        LOG_INFO(held_audio_log, "The {:.1f} s back in {} are joined into its meeting's audio", seconds, folder.string());
        joined += seconds;
        // A continued part appended without this audio takes it now (the meeting's parts hear it).
        const std::uint32_t part = recovered->part ? recovered->part->part_index : 1;
        app.events().emit<"recording-saved">(RecordingSaved{
            .audio_file = recovered->audio_file_path.value_or(utf8_lossy((folder / part_audio_file_name(part)).string())),
            .meeting_folder = utf8_lossy(folder.string()),
            .part_index = part,
            .transcript_file = utf8_lossy((folder / transcript_file_name(part)).string())});
        continue;
      }
      // Marked before it is said: a line in the log means a later start will find the mark.
      mark_for_a_later_join(folder, seconds);
      LOG_WARN(held_audio_log, "The {:.1f} s back in {} could not be joined into its meeting's audio: {}", seconds,
               folder.string(), recovered ? recovered->message : recovered.error());
      why = ffmpeg->path() ? FailureKind::unexpected : FailureKind::ffmpeg_missing;
    } else {
      mark_for_a_later_join(folder, seconds);
      LOG_WARN(held_audio_log, "The {:.1f} s back in {} wait beside its checkpoints for FFmpeg", seconds, folder.string());
    }
    lines.push_back(app_text(app, "heldAudio.notJoined",
                             {{"minutes", minutes_of(seconds)},
                              {"reason", failure_sentence(interface_language(app), why)},
                              {"folder", utf8_lossy(folder.string())}}));
  }
  if (joined > 0) lines.insert(lines.begin(), app_text(app, "heldAudio.backInMeeting", {{"minutes", minutes_of(joined)}}));
  if (to_recover > 0) lines.insert(lines.begin(), app_text(app, "heldAudio.restored", {{"minutes", minutes_of(to_recover)}}));
  show_held_audio_notice(app, lines);
}
}  // namespace

void finish_restored_recordings(App& app) {
  auto kept = app.state().get_or_make<RestoredAtStart>();
  auto folders = std::exchange(kept->folders, {});
  auto waiting = std::exchange(kept->waiting, {});
  // Joining runs FFmpeg: off the start's way, on the runtime, so that a quit waits for it.
  app.runtime().spawn_blocking([handle = app.weak_from_this(), folders = std::move(folders), waiting = std::move(waiting)]() mutable {
    if (auto app = handle.lock()) join_restored_recordings(*app, std::move(folders), waiting);
  });
}

double discard_kept_audio_of(const HeldAudioFolders& folders, const fs::path& meeting_folder) {
  double seconds = 0;
  for (const auto& root : {folders.data, folders.runtime}) {
    if (!root) continue;
    for (const auto& kept : kept_audio_in(*root, false)) {
      if (!same_folder(kept.checkpoints.parent_path(), meeting_folder)) continue;
      std::error_code error;
      fs::remove_all(kept.folder, error);
      if (error) {
        LOG_WARN(held_audio_log, "The audio kept for the deleted meeting {} could not be removed: {}", meeting_folder.string(),
                 error.message());
        continue;
      }
      seconds += kept.seconds(kept.kept);
    }
  }
  return seconds;
}

void discard_held_audio_of(App& app, const fs::path& meeting_folder) {
  std::vector<std::shared_ptr<SharedIncrementalSaver>> letting_go;
  {
    auto& held = held_recordings(app);
    std::lock_guard lock(held.mutex);
    for (const auto& shared : held.savers)
      if (same_folder(shared->saver.meeting_folder(), meeting_folder)) letting_go.push_back(shared);
    std::erase_if(held.savers, [&](const auto& shared) {
      return std::find(letting_go.begin(), letting_go.end(), shared) != letting_go.end();
    });
  }
  double seconds = 0;
  for (const auto& shared : letting_go) {
    std::lock_guard lock(shared->mutex);
    if (shared->saver.sample_rate() > 0)
      seconds += static_cast<double>(shared->saver.pending_sample_count()) / shared->saver.sample_rate();
    shared->saver.clear_pending();
  }
  seconds += discard_kept_audio_of(held_audio_folders(app), meeting_folder);
  if (seconds > 0)
    LOG_INFO(held_audio_log, "{:.1f} s kept for the meeting deleted for good ({}) are discarded with it", seconds,
             meeting_folder.string());
}

}  // namespace tovrinax::audio
