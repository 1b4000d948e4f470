#include "audio/recording/held_audio.hpp"

#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/storage_check.hpp"
#include "core/confirmation.hpp"
#include "platform/desktop/windows.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "notifications/manager.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrinax::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view held_audio_log = "app_lib::audio::held_audio";
constexpr std::string_view held_folder_name = "held-audio";
constexpr std::string_view held_audio_name = "audio.f32";
constexpr std::string_view held_record_name = "held.json";

struct HeldRecordings {
  std::mutex mutex;
  std::vector<std::shared_ptr<SharedIncrementalSaver>> savers;
};

HeldRecordings& held_recordings(App& app) { return *app.state().get_or_make<HeldRecordings>(); }

// Appends `from` to `to` whole, or not at all when `to`'s file system cannot take it; answers
// whether it went in.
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
  bool full = false;
  for (;;) {
    auto got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      auto put = ::write(out, buffer.data() + at, static_cast<std::size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        full = true;
        break;
      }
      at += put;
      copied += static_cast<std::uint64_t>(put);
    }
    if (full) break;
  }
  if (full) (void)!::ftruncate(out, start);
  bool closed = ::close(out) == 0;
  ::close(in);
  return !full && closed && copied > 0;
}

void tell_the_user(App& app, const RestoredHeldAudio& restored) {
  auto minutes = [](double seconds) { return fmt::format("{:.1f}", seconds / 60.0); };
  std::vector<std::string> lines;
  if (restored.restored_seconds > 0)
    lines.push_back(app_text(app, "heldAudio.restored", {{"minutes", minutes(restored.restored_seconds)}}));
  if (restored.waiting_seconds > 0) {
    // Named by what keeps the folder from taking it, with what to do about that.
    const auto because = restored.waiting_because.value_or(FailureKind::disk_full);
    lines.push_back(because == FailureKind::disk_full
                        ? app_text(app, "heldAudio.waiting", {{"minutes", minutes(restored.waiting_seconds)}})
                        : app_text(app, "heldAudio.waitingRefused",
                                   {{"minutes", minutes(restored.waiting_seconds)},
                                    {"reason", failure_sentence(interface_language(app), because)}}));
  }
  if (restored.folder_gone_seconds > 0) {
    std::string folders;
    for (const auto& folder : restored.gone_folders) folders += (folders.empty() ? "" : ", ") + utf8_lossy(folder.string());
    lines.push_back(app_text(app, "heldAudio.folderGone", {{"minutes", minutes(restored.folder_gone_seconds)}, {"folder", folders}}));
  }
  if (restored.lost_seconds > 0)
    lines.push_back(app_text(app, "heldAudio.lost", {{"minutes", minutes(restored.lost_seconds)}}));
  if (lines.empty()) return;
  std::string body;
  for (const auto& line : lines) body += (body.empty() ? "" : "\n") + line;
  LOG_WARN(held_audio_log, "{}", body);
  // Shown as the program starts; pages that open later find the recording in the recovery.
  std::thread([app = app.shared_from_this(), body] {
    if (auto made = notifications::initialize_manager_manually(*app); !made)
      LOG_DEBUG(held_audio_log, "No notification manager for the held audio: {}", made.error());
    notifications::Notification notice;
    notice.title = app_text(*app, "heldAudio.title");
    notice.body = body;
    notice.notification_type.kind = notifications::NotificationKind::system_error;
    notice.priority = notifications::NotificationPriority::high;
    if (auto shown = notifications::show_through_manager(*app, notice); !shown)
      LOG_WARN(held_audio_log, "The notice about the held audio could not be shown: {}", shown.error());
  }).detach();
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

double held_audio_seconds(App& app) {
  auto& held = held_recordings(app);
  std::lock_guard lock(held.mutex);
  double seconds = 0;
  for (const auto& shared : held.savers) {
    std::lock_guard saver(shared->mutex);
    if (shared->saver.sample_rate() > 0)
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
    if (shared->saver.pending_samples_in_memory() == 0) continue;
    if (auto trouble = checkpoint_trouble(shared->saver)) return trouble;
  }
  return std::nullopt;
}
}  // namespace

bool may_quit_while_audio_held(App& app) {
  auto& session = recording_session(app);
  auto since = session.storage_failing_since();
  const double held = held_audio_seconds(app);
  if (!since && held <= 0) return true;
  // The question names what keeps the audio from its folder, and what to do about it.
  auto reason = [&](FailureKind trouble) { return failure_sentence(interface_language(app), trouble); };
  std::string body;
  if (since) {
    std::time_t when = std::chrono::system_clock::to_time_t(*since);
    std::tm local{};
    localtime_r(&when, &local);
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
    const IncrementalSaver& saver = shared->saver;
    const std::uint64_t held = saver.pending_samples_in_memory();
    if (held == 0 || saver.sample_rate() == 0) continue;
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
    Json record{{"checkpoints", saver.checkpoints_dir().string()},
                {"sample_rate", saver.sample_rate()},
                {"held_samples", held}};
    if (error || !platform::write_runtime_file_atomic(folder / held_record_name, write_json(record))) {
      LOG_ERROR(held_audio_log, "{:.1f} s of a recording held in memory are lost: the runtime folder cannot be written",
                seconds);
      continue;
    }
    auto kept = saver.copy_memory_to(folder / held_audio_name);
    LOG_WARN(held_audio_log, "{:.1f} s of {} kept in memory for the next start ({} of {} samples)", seconds,
             saver.meeting_folder().string(), kept, held);
  }
}

RestoredHeldAudio restore_held_audio(const fs::path& runtime) {
  RestoredHeldAudio restored;
  std::error_code error;
  const auto root = runtime / held_folder_name;
  if (!fs::is_directory(root, error)) return restored;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const auto folder = entry.path();
    auto text = platform::read_whole_file(folder / held_record_name);
    std::optional<Json> record;
    try {
      if (text) record = parse_json(*text);
    } catch (const std::exception&) {
    }
    if (!record || !record->is_object()) {
      fs::remove_all(folder, error);
      continue;
    }
    const fs::path checkpoints = record->value("checkpoints", std::string());
    const auto rate = record->value("sample_rate", std::uint64_t{0});
    const auto held = record->value("held_samples", std::uint64_t{0});
    const auto audio = folder / held_audio_name;
    std::uint64_t kept = fs::exists(audio, error) ? fs::file_size(audio, error) / sizeof(float) : 0;
    auto seconds = [rate](std::uint64_t samples) { return rate ? static_cast<double>(samples) / static_cast<double>(rate) : 0.0; };
    if (checkpoints.empty()) {
      // A record that names no recording has nowhere to go back to.
      LOG_WARN(held_audio_log, "Kept audio of no recording is dropped");
      fs::remove_all(folder, error);
      continue;
    }
    restored.lost_seconds += seconds(held > kept ? held - kept : 0);
    if (kept == 0) {
      fs::remove_all(folder, error);
      continue;
    }
    if (!fs::is_directory(checkpoints, error)) {
      // The recording's folder is gone (its disk not connected, the folder in the trash): the audio
      // stays where it is kept, to go back once the folder is there again, and the user is told.
      LOG_WARN(held_audio_log, "The folder of {} is gone: the {:.1f} s kept wait in the runtime folder",
               checkpoints.string(), seconds(kept));
      restored.folder_gone_seconds += seconds(kept);
      restored.gone_folders.push_back(checkpoints.parent_path());
      restored.lost_seconds -= seconds(held > kept ? held - kept : 0);
      continue;
    }
    if (!append_samples_file(audio, pending_audio_path(checkpoints))) {
      LOG_WARN(held_audio_log, "No room yet beside {} for the {:.1f} s kept: they wait in the runtime folder",
               checkpoints.string(), seconds(kept));
      restored.waiting_seconds += seconds(kept);
      if (!restored.waiting_because)
        restored.waiting_because = storage_trouble(checkpoints, kept * sizeof(float)).value_or(FailureKind::disk_full);
      // Counted once, when it is finally given up or put back.
      restored.lost_seconds -= seconds(held > kept ? held - kept : 0);
      continue;
    }
    LOG_INFO(held_audio_log, "{:.1f} s kept in memory are back beside {}", seconds(kept), checkpoints.string());
    restored.restored_seconds += seconds(kept);
    fs::remove_all(folder, error);
  }
  return restored;
}

void restore_held_audio_at_start(App& app) {
  auto runtime = app.runtime_dir();
  if (!runtime) return;
  tell_the_user(app, restore_held_audio(*runtime));
}

}  // namespace tovrinax::audio
