#include "audio/recording/unsaved_recordings.hpp"

#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "records/meeting_length.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>

namespace tovrinax::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view unsaved_log = "app_lib::audio::unsaved_recordings";

// One spelling per folder: the stored paths were made by the program from the same roots, so a
// lexical form (no "." parts, no trailing separator) matches them.
std::string folder_key(const fs::path& folder) {
  auto text = folder.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A folder the recorder made: its metadata, its checkpoints or its side recording are there, or
// the audio it leaves when its metadata is gone.
bool is_recording_folder(const fs::path& folder) {
  return platform::entry_exists(folder / "metadata.json") || platform::entry_exists(folder / ".checkpoints") ||
         platform::entry_exists(folder / sources_raw_file_name(1)) || audio_without_metadata(folder).has_value();
}

std::string last_write_of(const fs::path& folder) {
  std::optional<fs::file_time_type> latest;
  for (const auto& name : {std::string(), std::string("metadata.json"), transcript_file_name(1), std::string(".checkpoints")}) {
    std::error_code error;
    auto time = fs::last_write_time(name.empty() ? folder : folder / name, error);
    if (!error && (!latest || time > *latest)) latest = time;
  }
  auto when = latest ? std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::file_clock::to_sys(*latest))
                     : database::utc_now();
  return database::format_time_stamp(when);
}

std::optional<std::string> text_field(const std::optional<Json>& metadata, const char* key) {
  if (!metadata || !metadata->is_object()) return std::nullopt;
  auto it = metadata->find(key);
  if (it == metadata->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// An import's meeting folder before it has its name: ".importing-<program>-<uuid>". The program is
// part of the name, so that another program using the same recordings folder (a release candidate
// beside the release) never removes the folder of an import it runs.
constexpr std::string_view unplaced_import_prefix = ".importing-";
constexpr std::string_view no_free_name = "no free name for the meeting folder";
constexpr std::size_t uuid_length = 36;

std::string unplaced_import_name(std::string_view program) {
  return fmt::format("{}{}-{}", unplaced_import_prefix, program, new_uuid_v4());
}

bool is_unplaced_import_of(std::string_view name, std::string_view program) {
  const std::string start = fmt::format("{}{}-", unplaced_import_prefix, program);
  return name.starts_with(start) && name.size() == start.size() + uuid_length;
}

// Removes the folder of an import that did not finish, with what it holds; false when it stays.
bool remove_import_folder(const fs::path& folder) {
  std::error_code removed;
  fs::remove_all(folder, removed);
  if (removed) {
    LOG_WARN(unsaved_log, "The folder of an unfinished import could not be removed: {}", removed.message());
    return false;
  }
  LOG_INFO(unsaved_log, "Removed the folder of an import that did not finish: {}", folder.string());
  return true;
}

// The folder of the recording that starts, runs or is being stopped; none while the session is idle.
// A start hands its manager to the session only once its streams run, but registers its part
// before it writes anything into the folder.
std::optional<fs::path> folder_being_written(App& app) {
  if (recording_session(app).idle()) return std::nullopt;
  if (auto running = current_meeting_folder(app)) return fs::path(*running);
  if (auto part = recording_parts(app).get_resume_session()) return part->folder;
  return std::nullopt;
}

// The folders to look at: those right under each recording root, and the one the lock names.
std::vector<fs::path> candidate_folders(App& app, const std::optional<fs::path>& lock_path) {
  std::vector<fs::path> folders;
  for (const auto& root : all_recording_roots(app)) {
    std::error_code error;
    for (fs::directory_iterator listing(root, error), end; !error && listing != end; listing.increment(error)) {
      std::error_code kind;
      if (listing->is_directory(kind) && !listing->is_symlink(kind)) folders.push_back(listing->path());
    }
  }
  if (lock_path)
    if (auto lock = read_recording_lock(*lock_path); lock && lock->folder) folders.emplace_back(*lock->folder);
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return folder_key(a) < folder_key(b); });
  folders.erase(std::unique(folders.begin(), folders.end(),
                            [](const fs::path& a, const fs::path& b) { return folder_key(a) == folder_key(b); }),
                folders.end());
  return folders;
}

}  // namespace

// Trashed meetings too: a trashed meeting still owns its folder.
FolderOwners meetings_by_folder(database::ConnectionPool& pool) {
  FolderOwners owners;
  auto connection = pool.acquire();
  auto rows = connection->query("SELECT id, folder_path FROM meetings WHERE folder_path IS NOT NULL AND folder_path <> ''");
  while (rows.step()) owners.emplace(folder_key(rows.get<std::string>(1)), rows.get<std::string>(0));
  return owners;
}

std::optional<std::string> owner_of(const FolderOwners& owners, const fs::path& folder) {
  for (const auto& form : {folder_key(folder), folder_key(fs::weakly_canonical(folder))})
    if (auto found = owners.find(form); found != owners.end()) return found->second;
  return std::nullopt;
}

std::optional<CheckpointPartInfo> unsaved_continued_part(database::ConnectionPool& pool, const fs::path& folder,
                                                         const std::optional<fs::path>& lock_path) {
  // The user let it go in the recovery dialog.
  if (platform::entry_exists(folder / let_go_file_name)) return std::nullopt;
  std::optional<CheckpointPartInfo> part;
  auto checkpoints = folder / ".checkpoints";
  if (platform::entry_exists(checkpoints)) part = read_part_info(checkpoints);
  if (!part && lock_path)
    if (auto lock = read_recording_lock(*lock_path); lock && lock->folder && folder_key(*lock->folder) == folder_key(folder))
      part = CheckpointPartInfo{.part_index = lock->part_index, .resume_meeting_id = lock->resume_meeting_id,
                                .started_at = lock->started_at};
  if (!part || part->part_index < 2 || !part->resume_meeting_id || part->resume_meeting_id->empty()) return std::nullopt;
  auto connection = pool.acquire();
  auto held = connection->query("SELECT 1 FROM recording_parts WHERE meeting_id = ? AND part_index = ?",
                                *part->resume_meeting_id, static_cast<std::int64_t>(part->part_index));
  if (held.step()) return std::nullopt;
  return part;
}

namespace {

// The imports a crash or a kill ended, until a page has taken them to tell the user.
struct UnfinishedImports {
  std::mutex mutex;
  std::vector<UnfinishedImport> imports;
};

// The program and the title a mark names.
std::pair<std::string_view, std::string_view> read_importing_mark(std::string_view mark) {
  auto end = mark.find('\n');
  if (end == std::string_view::npos) return {mark, {}};
  return {mark.substr(0, end), mark.substr(end + 1)};
}

}  // namespace

std::string importing_mark(std::string_view program, std::string_view title) {
  std::string line(title);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line.empty() ? std::string(program) : fmt::format("{}\n{}", program, line);
}

std::expected<fs::path, ImportFolderFailure> begin_import_folder(const fs::path& recordings, std::string_view program) {
  std::error_code error;
  fs::create_directories(recordings, error);
  if (error) return std::unexpected(ImportFolderFailure{"cannot make the recordings folder", recordings, error.value()});
  fs::path folder = recordings / unplaced_import_name(program);
  if (::mkdir(folder.c_str(), 0700) != 0)
    return std::unexpected(ImportFolderFailure{"cannot make the meeting folder", folder, errno});
  return folder;
}

std::expected<void, ImportFolderFailure> mark_import_folder(const fs::path& folder, std::string_view mark) {
  // The mark names this program: another one using the same recordings folder leaves the folder
  // of an import it is not running alone.
  auto marked = platform::write_file_atomic_errno(folder / importing_file_name, mark, platform::user_file_permissions());
  if (!platform::stands_in_place(marked))
    return std::unexpected(ImportFolderFailure{"cannot mark", folder / importing_file_name, marked.error().error});
  // In place, the mark is found after a crash. Only a power cut could take its name, and the
  // folder's own rename to its visible name is not synced either: the import goes on.
  if (!marked) LOG_WARN(unsaved_log, "{}; the import goes on", marked.error().text);
  return {};
}

std::expected<fs::path, ImportFolderFailure> place_import_folder(const fs::path& folder, const fs::path& recordings,
                                                                 const std::function<std::string(int attempt)>& name) {
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    fs::path target = recordings / name(attempt);
    auto moved = platform::rename_without_replacing(folder, target);
    if (!moved) return std::unexpected(ImportFolderFailure{"cannot name the meeting folder", target, moved.error()});
    if (*moved) return target;
  }
  return std::unexpected(ImportFolderFailure{no_free_name, recordings / name(1), EEXIST});
}

std::expected<fs::path, ImportFolderFailure> make_import_folder(const fs::path& recordings, std::string_view program,
                                                                std::string_view mark,
                                                                const std::function<std::string(int attempt)>& name) {
  auto folder = begin_import_folder(recordings, program);
  if (!folder) return folder;
  auto discard = [&](ImportFolderFailure failure) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return std::unexpected(std::move(failure));
  };
  if (auto marked = mark_import_folder(*folder, mark); !marked) return discard(marked.error());
  auto placed = place_import_folder(*folder, recordings, name);
  if (!placed) return discard(placed.error());
  return placed;
}

std::string import_folder_failure_text(InterfaceLanguage language, const fs::path& recordings,
                                       const ImportFolderFailure& failure) {
  if (failure.what == no_free_name)
    return lookup_message(language, "import.noFreeFolderName", {{"path", utf8_lossy(recordings.string())}});
  return failure_text(language, folder_failure_of_errno(failure.error));
}

void remove_unfinished_imports(App& app) {
  // One look at each recording root: a folder still under its hidden name goes at once, whether
  // the library opens or not, as no meeting names it; the marked ones are kept for the library.
  // The start waits for this step, and a library of many meetings has seldom any import left to
  // clean, so the meetings' folders are read only when a marked one is found.
  const std::string& identifier = app.config().identifier;
  std::vector<std::pair<fs::path, std::string>> marked;
  for (const auto& root : all_recording_roots(app)) {
    std::error_code error;
    for (fs::directory_iterator listing(root, error), end; !error && listing != end; listing.increment(error)) {
      std::error_code kind;
      const fs::path folder = listing->path();
      if (!listing->is_directory(kind) || listing->is_symlink(kind)) continue;
      if (is_unplaced_import_of(folder.filename().string(), identifier)) {
        remove_import_folder(folder);
        continue;
      }
      auto mark = platform::read_whole_file(folder / importing_file_name);
      if (!mark) continue;
      auto [program, title] = read_importing_mark(*mark);
      if (program == identifier) marked.emplace_back(folder, std::string(title));
    }
  }
  if (marked.empty()) return;
  auto pool = database::library_pool(app);
  if (!pool) return;
  FolderOwners owners;
  try {
    owners = meetings_by_folder(*pool);
  } catch (const std::exception& error) {
    LOG_WARN(unsaved_log, "The folders of unfinished imports are left for now: {}", error.what());
    return;
  }
  auto unfinished = app.state().get_or_make<UnfinishedImports>();
  for (const auto& [folder, title] : marked) {
    if (owner_of(owners, folder)) {
      platform::remove_file_quietly(folder / importing_file_name);
      continue;
    }
    // The user is told which import to run again.
    if (remove_import_folder(folder) && !title.empty()) {
      std::lock_guard lock(unfinished->mutex);
      unfinished->imports.push_back({.kind = "audio", .title = title});
    }
  }
}

void keep_unfinished_import(App& app, UnfinishedImport unfinished) {
  auto kept = app.state().get_or_make<UnfinishedImports>();
  std::lock_guard lock(kept->mutex);
  kept->imports.push_back(std::move(unfinished));
}

std::vector<UnsavedRecording> find_unsaved_recordings(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) return {};
  auto owners = meetings_by_folder(*pool);
  // A recording that starts, runs or is being stopped is still being written: it is not left over.
  auto running = folder_being_written(app);
  bool busy = !recording_session(app).idle();
  std::vector<UnsavedRecording> found;
  auto lock_path = recording_lock_path(app);
  auto ffmpeg = ffmpeg_location(app);
  for (const auto& folder : candidate_folders(app, lock_path)) {
    if (!is_recording_folder(folder) || platform::entry_exists(folder / let_go_file_name)) continue;
    // An import still fills this folder and saves its meeting at its end (one a kill ended is
    // removed at the next start): offered here, it could be deleted under the running import.
    if (platform::entry_exists(folder / importing_file_name)) continue;
    // A meeting's folder holds a recording of its own only while a part continuing it is unsaved.
    std::optional<CheckpointPartInfo> continued;
    if (owner_of(owners, folder) && !(continued = unsaved_continued_part(*pool, folder, lock_path))) continue;
    auto metadata = read_meeting_metadata_json(folder);
    if (busy && ((running && folder_key(*running) == folder_key(folder)) || text_field(metadata, "status") == "recording"))
      continue;
    auto audio = has_audio_checkpoints(*ffmpeg, folder, lock_path);
    if (!audio || !*audio) continue;
    found.push_back({.folder = folder.string(),
                     .title = text_field(metadata, "meeting_name"),
                     .started_at = continued && !continued->started_at.empty() ? std::optional(continued->started_at)
                                                                               : text_field(metadata, "created_at"),
                     .last_updated = last_write_of(folder)});
  }
  // Asked again once the folders are read: a start that began meanwhile may have written its part
  // into its folder already, and a continued meeting's folder then reads as a part cut off.
  if (auto started = folder_being_written(app))
    std::erase_if(found, [&](const UnsavedRecording& r) { return folder_key(r.folder) == folder_key(*started); });
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.last_updated < b.last_updated; });
  return found;
}

std::vector<SavedRecordingLine> saved_recording_lines(const fs::path& folder, std::uint32_t part_index) {
  std::vector<SavedRecordingLine> lines;
  auto text = platform::read_whole_file(folder / transcript_file_name(part_index));
  if (!text) return lines;
  for (auto& segment : read_transcript_file_text(*text))
    lines.push_back({.id = std::move(segment.id),
                     .text = std::move(segment.text),
                     .timestamp = std::move(segment.display_time),
                     .sequence_id = segment.sequence_id,
                     .audio_start_time = segment.audio_start_time,
                     .audio_end_time = segment.audio_end_time,
                     .duration = segment.duration,
                     .confidence = segment.confidence,
                     .speaker_key = std::move(segment.speaker_key),
                     .original_text = std::move(segment.original_text)});
  return lines;
}

std::optional<std::string> foreign_recording_folder(App& app, const fs::path& folder) {
  if (path_is_inside_roots(folder, all_recording_roots(app))) return std::nullopt;
  if (auto lock_path = recording_lock_path(app))
    if (auto lock = read_recording_lock(*lock_path); lock && lock->folder && folder_key(*lock->folder) == folder_key(folder))
      return std::nullopt;
  LOG_WARN(unsaved_log, "A folder outside the recordings folders was refused: {}", folder.string());
  return app_text(app, "recording.folderRefused", {{"path", utf8_lossy(folder.string())}});
}

void register_unsaved_recording_commands(CommandTable& table) {
  // Answered once: the page that takes them tells the user.
  table.add("unfinished_imports_take", RunMode::at_once, [](CommandContext& c) -> std::vector<UnfinishedImport> {
    auto unfinished = c.app().state().get_or_make<UnfinishedImports>();
    std::lock_guard lock(unfinished->mutex);
    return std::exchange(unfinished->imports, {});
  });
  table.add("recording_folders_unsaved", RunMode::task, [](CommandContext& c) -> std::vector<UnsavedRecording> {
    return c.app().runtime().run_blocking([&] { return find_unsaved_recordings(c.app()); });
  });
  table.add("recording_folder_lines", RunMode::task,
            [](CommandContext& c, Arg<"meetingFolder", std::string> given) -> RecordingFolderLines {
    fs::path folder = *given;
    auto pool = database::command_pool(c);
    return c.app().runtime().run_blocking([&] {
      if (auto refused = foreign_recording_folder(c.app(), folder)) throw CommandError(*refused);
      // A part that continues the folder's meeting is that meeting's only once appended to it.
      auto owner = owner_of(meetings_by_folder(*pool), folder);
      auto continued = owner ? unsaved_continued_part(*pool, folder, recording_lock_path(c.app())) : std::nullopt;
      if (continued) owner.reset();
      return RecordingFolderLines{.meeting_id = owner,
                                  .lines = saved_recording_lines(folder, continued ? continued->part_index : 1)};
    });
  });
  // Whether the folder was let go: false for one that is not offered.
  table.add("recording_folder_let_go", RunMode::task, [](CommandContext& c, Arg<"meetingFolder", std::string> given) -> bool {
    fs::path folder = *given;
    return c.app().runtime().run_blocking([&] {
      // Only a folder that is offered: the page never names a place to write elsewhere.
      auto offered = find_unsaved_recordings(c.app());
      if (std::none_of(offered.begin(), offered.end(),
                       [&](const UnsavedRecording& r) { return folder_key(r.folder) == folder_key(folder); }))
        return false;
      if (auto written = write_file_kept(folder / let_go_file_name, "", platform::user_file_permissions()); !written) {
        LOG_WARN(unsaved_log, "The recording could not be let go: {}", written.error());
        throw CommandError(written.error());
      }
      LOG_INFO(unsaved_log, "A recording the user let go is no longer offered for recovery");
      return true;
    });
  });
}

}  // namespace tovrinax::audio
