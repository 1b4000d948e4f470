/*
 * Decides where meeting folders go by trying folders on the real disk: a saved folder counts as
 * usable once it has been created and has taken a probe file. active_recordings_folder makes that
 * decision and pairs the chosen path with the reason a saved one was passed over; the functions
 * that take the App feed it the saved folder, the language and the build kind. The saved folder is
 * the shared state here, copied out under its lock, so the disk work runs without holding it. The
 * decision is not cached, so asking for the active folder can touch the disk and create the saved
 * folder each time.
 */
#include "audio/recordings_folder.hpp"

#include "audio/storage_check.hpp"
#include "core/app.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <shared_mutex>

namespace tovrinax::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* recordings_folder_log = "app_lib::audio::recordings_folder";

// Root marker and components of a path, as the equality rule sees them.
std::pair<bool, std::vector<std::string_view>> path_components(std::string_view text) {
  // "/a//b/./c/" gives true with a, b, c, while "./x" gives false with ".", "x" and so differs
  // from plain "x". A ".." stays an ordinary component. The parts are views into the caller's text
  // and must not outlive it.
  bool rooted = text.starts_with('/');
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    auto end = text.find('/');
    std::string_view part = text.substr(0, end);
    // Without a further slash the rest is consumed whole; npos + 1 would wrap to 0, remove nothing
    // and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (part.empty()) continue;
    // A leading "." of a relative path is kept: "./x" names the current folder's "x" explicitly.
    if (part == "." && (rooted || !parts.empty())) continue;
    parts.push_back(part);
  }
  return {rooted, std::move(parts)};
}

std::string text_of(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace

fs::path default_recordings_folder(bool release_candidate) {
  std::string name = release_candidate ? "tovrinax-rc-recordings" : "tovrinax-recordings";
  if (auto music = platform::user_folder(platform::UserFolder::music)) return *music / name;
  if (auto documents = platform::user_folder(platform::UserFolder::documents)) return *documents / name;
  fs::path home = platform::home_folder();
  // With no home folder known either, the result is relative to the process's current folder.
  return (home.empty() ? fs::path(".") : home) / name;
}

bool same_recordings_path(const fs::path& a, const fs::path& b) {
  // Compares text only: the disk is not asked, links and ".." are not resolved, and letter case
  // counts.
  return path_components(a.native()) == path_components(b.native());
}

namespace {

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char each byte from 0x80 up would be negative, fall below
    // 0x20 and make every accented letter a control character. The mask further down keeps 0x80 to
    // 0x9F: C2 85 is refused, C2 A0 (a no-break space) is not.
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls U+0080 … U+009F are C2 80 … C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
  }
  return false;
}

}  // namespace

bool acceptable_recordings_folder_name(std::string_view folder) {
  // Looks at the text alone, so a name accepted here can still fail once the folder is created or
  // probed.
  return folder.starts_with('/') && !has_control_character(folder);
}

std::optional<UnusableFolder> unusable_recordings_folder(InterfaceLanguage language, const fs::path& folder) {
  // The text checks come before create_directories, so a refused name leaves no folder behind.
  if (!folder.is_absolute()) return UnusableFolder{"not an absolute path", lookup_message(language, "folder.chooseFullPath")};
  if (has_control_character(folder.native()))
    return UnusableFolder{"the name holds a control character", lookup_message(language, "folder.controlCharacter")};
  // One errno becomes two texts: the system's wording for the log and a sentence chosen by failure
  // kind for the user.
  auto refused = [&](int error, FailureKind kind) {
    return UnusableFolder{platform::os_error_text(error), failure_sentence(language, kind)};
  };
  std::error_code error;
  // The return value is ignored on purpose: it is false for a folder that already exists, which is
  // no failure. Only the error code counts.
  fs::create_directories(folder, error);
  if (error) return refused(error.value(), folder_failure_of_errno(error.value()));
  // The folder is there now: a probe file it refuses is refused by its file system (/proc).
  if (auto probe_error = write_probe(folder)) return refused(*probe_error, new_entry_failure_of_errno(*probe_error));
  return std::nullopt;
}

ActiveRecordingsFolder active_recordings_folder(InterfaceLanguage language, const std::optional<fs::path>& saved,
                                                bool release_candidate) {
  // The default is handed back without being created or probed, so a caller cannot assume it
  // exists. A saved folder that merely spells the default differently, say with a trailing slash,
  // also ends here, with no reason given.
  fs::path fallback = default_recordings_folder(release_candidate);
  // An empty saved folder would resolve against the process's current folder; it means the default.
  if (!saved || saved->empty() || same_recordings_path(*saved, fallback)) return {fallback, std::nullopt};
  if (auto unusable = unusable_recordings_folder(language, *saved)) {
    LOG_WARN(recordings_folder_log, "Recordings folder {} unusable ({}); using default {}", utf8_lossy(saved->native()),
             unusable->detail, fallback.string());
    // Only the reason moves out; the detail has already gone to the log.
    return {fallback, std::move(unusable->reason)};
  }
  return {*saved, std::nullopt};
}

std::optional<fs::path> SavedRecordingsFolder::get() const {
  // Readers share the lock, and the value is returned as a copy, so nobody holds a reference into
  // folder_ while set replaces it.
  std::shared_lock lock(lock_);
  return folder_;
}

void SavedRecordingsFolder::set(const fs::path& folder) {
  std::unique_lock lock(lock_);
  folder_ = folder;
}

std::shared_ptr<SavedRecordingsFolder> saved_recordings_folder(App& app) {
  return app.state().get_or_make<SavedRecordingsFolder>();
}

fs::path recordings_folder(App& app) {
  // Drops the reason; a caller that must tell the user about a fallback needs
  // active_recordings_folder itself.
  return active_recordings_folder(interface_language(app), saved_recordings_folder(app)->get(), is_release_candidate(app.config()))
      .folder;
}

fs::path recordings_folder_for_import(App& app) {
  // Read once, so the event names the very folder that was checked even if another thread saves a
  // new one meanwhile. A reason is only given for a saved folder that is present, which is why
  // *saved can be read below.
  auto saved = saved_recordings_folder(app)->get();
  auto active = active_recordings_folder(interface_language(app), saved, is_release_candidate(app.config()));
  if (active.passed_over)
    app.events().emit<"recordings-folder-fallback">(
        RecordingsFolderFallback{text_of(*saved), *active.passed_over, text_of(active.folder), "import"});
  return active.folder;
}

bool path_is_inside_roots(const fs::path& path, const std::vector<fs::path>& roots) {
  std::error_code error;
  // canonical needs an existing path, so a file not yet created counts as outside.
  auto canonical = fs::canonical(path, error);
  if (error) return false;
  for (const auto& root : roots) {
    auto canonical_root = fs::canonical(root, error);
    // A root that cannot be resolved is skipped and the others are still tried.
    if (error || canonical_root == canonical) continue;
    // Compares whole components, not characters: for root /r/a the path /r/ab differs at the last
    // component, whereas /r/a/m uses up the root and is inside.
    auto differ = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical.begin(), canonical.end());
    if (differ.first == canonical_root.end()) return true;
  }
  return false;
}

std::vector<fs::path> all_recording_roots(App& app) {
  std::vector<fs::path> roots{recordings_folder(app)};
  fs::path fallback = default_recordings_folder(is_release_candidate(app.config()));
  // Compared as text, so a default folder reached through a link is listed as a second root.
  if (!same_recordings_path(roots.front(), fallback)) roots.push_back(std::move(fallback));
  return roots;
}

std::optional<std::string> check_recordings_folder(InterfaceLanguage language, std::string_view folder) {
  // Applies the same tests as unusable_recordings_folder, but answers with texts that name the
  // chosen path. A folder created here stays, even when the probe is then refused.
  if (!folder.starts_with('/')) return lookup_message(language, "folder.chooseFullPath");
  // A line break or other control character in a folder name turns into syntax in the lists and
  // logs that carry the path; such a folder is never taken.
  if (has_control_character(folder)) return lookup_message(language, "folder.controlCharacter");
  fs::path path{std::string(folder)};
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return folder_failure_text(language, recordings_folder_log, "folder.notMade", {{"path", std::string(folder)}}, error.value());
  // The folder is there now: "no such file" for the probe is a file system that takes no files.
  if (auto refused = write_probe(path))
    return folder_failure_text(language, recordings_folder_log, "folder.notWritable", {{"path", std::string(folder)}}, *refused,
                               new_entry_failure_of_errno(*refused));
  return std::nullopt;
}

std::error_code ensure_recordings_folder(const fs::path& folder) {
  std::error_code error;
  // Anything at the path counts, a plain file included; that case returns no error.
  if (fs::exists(fs::status(folder, error))) return {};
  // For a missing path, status leaves its own error here; clearing it keeps that apart from the
  // result of the creation.
  error.clear();
  fs::create_directories(folder, error);
  if (error) return error;
  LOG_INFO(recordings_folder_log, "Created recordings directory: {}", folder.string());
  return {};
}

RecordingsFolderInfo build_recordings_folder_info(App& app, const fs::path& folder) {
  fs::path fallback = default_recordings_folder(is_release_candidate(app.config()));
  // active_path is worked out afresh and differs from path when the saved folder is passed over or
  // when `folder` is not the saved one.
  return RecordingsFolderInfo{
      .path = text_of(folder),
      .default_path = text_of(fallback),
      .is_default = same_recordings_path(folder, fallback),
      .active_path = text_of(recordings_folder(app)),
  };
}

}  // namespace tovrinax::audio
