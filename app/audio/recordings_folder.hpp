// The folder under which meeting folders are created: the default folder, the saved folder the
// recording preferences leave with the App, and the folder actually used, which falls back to the
// default whenever the saved one cannot be used.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// "tovrinax-recordings" (or a release candidate's "tovrinax-rc-recordings") in the user's Music
// folder, else in Documents, else in the home folder. Not created here.
std::filesystem::path default_recordings_folder(bool release_candidate);

// The App's saved folder, as every load and successful save of its recording preferences left it;
// none before the first.
class SavedRecordingsFolder {
 public:
  static constexpr std::string_view state_name = "SavedRecordingsFolder";
  std::optional<std::filesystem::path> get() const;
  void set(const std::filesystem::path& folder);

 private:
  mutable std::shared_mutex lock_;
  std::optional<std::filesystem::path> folder_;
};
// The App's, made on first use.
std::shared_ptr<SavedRecordingsFolder> saved_recordings_folder(App& app);

// The saved folder, created when missing; the default folder when none is saved yet, when the
// saved folder is empty, or when it is unusable (logged each time). Never fails.
std::filesystem::path recordings_folder(App& app);

// The folder an import makes its meeting's folder in: the active folder. When the saved folder is
// passed over, the pages hear where the meeting goes instead and why ("recordings-folder-fallback"
// with "use": "import"), as a recording's start tells them of its own.
std::filesystem::path recordings_folder_for_import(App& app);

// The saved folder was passed over: where the meeting goes instead and why, for a "recording" or
// an "import" (`use`).
struct RecordingsFolderFallback {
  std::string saved_folder;
  std::string reason;
  std::string folder;
  std::string use;
};
constexpr auto record_layout(std::type_identity<RecordingsFolderFallback>) {
  using R = RecordingsFolderFallback;
  return record<R>("RecordingsFolderFallback", field<&R::saved_folder>("savedFolder"), field<&R::reason>("reason"),
                   field<&R::folder>("folder"), field<&R::use>("use"));
}

// The folder recordings go to for a saved folder, and why the saved one was passed over, in
// `language` (the system's own words go to the log).
struct ActiveRecordingsFolder {
  std::filesystem::path folder;
  std::optional<std::string> passed_over;
};
ActiveRecordingsFolder active_recordings_folder(InterfaceLanguage language, const std::optional<std::filesystem::path>& saved,
                                                bool release_candidate);

// Why a saved folder cannot hold recordings, or none when it can: it must be absolute and free of
// control characters (the settings file may have been written by something other than
// `set_recordings_folder`), it is created when missing, and a file must be writable in it.
struct UnusableFolder {
  std::string detail;  // for the log: what the system said
  std::string reason;  // for the user, in the interface language
};
std::optional<UnusableFolder> unusable_recordings_folder(InterfaceLanguage language, const std::filesystem::path& folder);

// True when a folder's name can be stored at all: absolute, no control characters.
bool acceptable_recordings_folder_name(std::string_view folder);

// The active folder, then the default folder when it is another one.
std::vector<std::filesystem::path> all_recording_roots(App& app);

// Whether `path` lies inside one of `roots` (both resolved through links first); a root is never
// inside itself, and a path that cannot be resolved is inside nothing.
bool path_is_inside_roots(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// The check of a folder the user chose: absolute, can be created, and a file can be written in
// it. None when it passes, else the text for the user, in `language`; a folder the system refused
// travels as a failure text of the kind it told (a missing folder, a file in the way, no
// permission, a read-only or full disk).
std::optional<std::string> check_recordings_folder(InterfaceLanguage language, std::string_view folder);

// Creates the folder and its parents unless something exists at that path.
std::error_code ensure_recordings_folder(const std::filesystem::path& folder);

// Two spellings of one folder: components compared exactly, with repeated and trailing separators
// and inner "." components ignored.
bool same_recordings_path(const std::filesystem::path& a, const std::filesystem::path& b);

// What the settings page shows of a folder; snake_case keys.
struct RecordingsFolderInfo {
  std::string path;
  std::string default_path;
  bool is_default = false;
  std::string active_path;
};

constexpr auto record_layout(std::type_identity<RecordingsFolderInfo>) {
  using I = RecordingsFolderInfo;
  return record<I>("RecordingsFolderInfo", field<&I::path>("path"), field<&I::default_path>("default_path"),
                   field<&I::is_default>("is_default"), field<&I::active_path>("active_path"));
}

RecordingsFolderInfo build_recordings_folder_info(App& app, const std::filesystem::path& folder);

}  // namespace tovrinax::audio

namespace tovrinax {
template <> struct EventPayload<"recordings-folder-fallback"> : Carries<audio::RecordingsFolderFallback> {};
}  // namespace tovrinax
