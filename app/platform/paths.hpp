// Where the program keeps its files: the data folder (database, settings, logs), the runtime
// folder (bridge address, single-instance socket) and the resource folder (what is installed
// beside the program).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::platform {

// `$XDG_DATA_HOME/<identifier>`, else `$HOME/.local/share/<identifier>`; fails when neither is set.
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The runtime folder, created when missing: `$XDG_RUNTIME_DIR/<identifier>`, else
// `<temporary folder>/<identifier>-<uid>`. It holds the bridge address and the single-instance
// socket, so it must be a folder of ours that nobody else can write to: when that name is taken by
// anything else (another user's folder, a link, a folder others may write to), the first free or
// private `<name>.1` ... `<name>.15` is used, so every start of this user still finds the same one.
std::expected<std::filesystem::path, std::string> app_runtime_dir(std::string_view identifier);

// `$TOVRINAX_RESOURCE_DIR` when set, else `<program folder>/../share/tovrinax`, else the program folder.
std::expected<std::filesystem::path, std::string> resource_dir();

// The running program's own file.
std::filesystem::path current_exe();

// Creates a folder only the current user may enter (mode 0700), or tightens an existing one to it.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// From now on, files and folders that this process and the programs it starts create are readable
// by the current user alone (0600 and 0700): the library, its logs and recordings hold private
// meetings. Call it once at start, before other threads create files.
void keep_new_files_private();

// What the user's own umask (the one the program started with) gives a new file and a new folder,
// 0644 and 0755 with the usual 022: documents written into the user's folders follow it, like
// every other file there, while the data folder stays private.
std::filesystem::perms user_file_permissions();
std::filesystem::perms user_folder_permissions();
// Creates a folder and its missing parents with the user's folder permissions; the system's error
// number when it cannot (a file in the folder's place gives ENOTDIR).
std::expected<void, int> create_user_folders(const std::filesystem::path& folder);

// The whole content of a file; none when it cannot be opened or read to its end (a folder included).
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes a file through a temporary file and a rename, so a crash leaves the old or the new content.
// The file gets exactly `perms`, whatever the process umask.
// The temporary file is flushed to the disk before the rename, and the folder is synced after it,
// so a power cut can neither leave an empty file in the place of the old one nor undo the rename.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                                   std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                                  std::filesystem::perms::owner_write);

// The same, with the system's error number of the step that failed beside its text, for a caller
// that tells the user what kind of failure it was.
enum class FileWriteStep {
  write,        // writing the temporary file or syncing it: whatever was at the path stays
  rename,       // moving it into place: the same
  folder_sync,  // the file is in place, but its new name may not have reached the disk
};
struct FileWriteError {
  int error = 0;
  std::string text;
  FileWriteStep step = FileWriteStep::write;
};
std::expected<void, FileWriteError> write_file_atomic_errno(const std::filesystem::path& path, std::string_view content,
                                                               std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                                              std::filesystem::perms::owner_write);

// Moves a file written under a temporary name (by a tool, an archive library, a copy) to `path`
// the way the writers above place their own: the file reaches the disk first, then the rename,
// then the folder, so that after a power cut `path` holds the old file or the whole new one. When
// the file cannot be synced or renamed it stays under its temporary name (the caller removes it or
// keeps it to try again) and `path` keeps what it held.
std::expected<void, FileWriteError> place_written_file(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& path);

// Whether the file stands whole at its path after `place_written_file`: placed, or placed with only
// its folder unsynced, where just its new name may not outlive a power cut. Such a file is the
// caller's result, to keep (and warn of), not to remove or to write again.
inline bool stands_in_place(const std::expected<void, FileWriteError>& placed) {
  return placed || placed.error().step == FileWriteStep::folder_sync;
}

// The same for a file of the runtime folder, which lives in memory and is emptied at every restart:
// a reader still sees the old or the new content, but nothing waits for the disk.
std::expected<void, std::string> write_runtime_file_atomic(const std::filesystem::path& path, std::string_view content);

// The same with a temporary file of a fixed name (created or truncated), removed again when the
// write or the rename fails, so that what was written of it does not keep a full disk full. Errors
// are the system's texts.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      const std::filesystem::path& temporary, std::string_view content,
                                                      std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                                     std::filesystem::perms::owner_write);
// The same, with the system's error number and the step that failed (see write_file_atomic_errno).
std::expected<void, FileWriteError> write_file_replacing_errno(
    const std::filesystem::path& path, const std::filesystem::path& temporary, std::string_view content,
    std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

// Copies the bytes of `from` into `to` (created with the source's permissions, or emptied), a
// block at a time. The error is the system's own for the step that failed: a full disk reads as
// such (the standard library's copy can turn a short write into a bare input/output error).
std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, telling which side failed: reading the source (its disk or share) or writing the copy.
struct CopyFailure {
  std::error_code error;
  bool reading = false;
};
std::optional<CopyFailure> copy_file_telling_side(const std::filesystem::path& from, const std::filesystem::path& to);

// A file of this process's work in `folder`, named "STEM.tmp-PID-N.EXTENSION" (N random): one the
// process leaves behind when it dies or is stopped is removed by `remove_stale_temporary_files`.
std::filesystem::path working_file_path(const std::filesystem::path& folder, std::string_view stem,
                                        std::string_view extension);

// Removes the temporary files that `write_file_atomic` left in `folder` when the process writing
// them died (".tmp-PID-N" files of processes that are gone), and the working files of such
// processes (`working_file_path`); answers how many it removed.
int remove_stale_temporary_files(const std::filesystem::path& folder);

// Whether anything is at `path`, a dangling link included; an error reads as nothing there.
bool entry_exists(const std::filesystem::path& path);
// Whether `path` leads to a file or folder, links followed; an error reads as nothing there.
bool exists_following_links(const std::filesystem::path& path);

// Removes a file if it is there; a failure is left unreported (a leftover to be cleaned up later).
void remove_file_quietly(const std::filesystem::path& path);

// Moves `from` (a file or a folder) to `to` unless something is at `to`, a dangling link included:
// true when moved, false when `to` is taken, else the system's error number. A file system that
// cannot refuse to replace in the rename itself (NFS answers EINVAL) still never loses what is at
// `to`: a file is linked into place and its old name removed; a folder is moved only when nothing
// is found at `to`, by a rename that fails on anything there but an empty folder.
std::expected<bool, int> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovrinax::platform
