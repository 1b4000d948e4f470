// The updater: reads the release manifest at the endpoint, tells whether it offers a newer
// version for this platform, downloads that release's archive and checks its minisign signature
// against the configured key, and installs a verified archive over the program's own files.
//
// The manifest: {"version", "notes", "pub_date" (RFC 3339), "platforms": {"linux-x86_64": {"url",
// "signature"}}, and the program's own "changelog"}; "signature" is the base64 text of the
// archive's .minisig file, the archive a gzip-compressed tar of the program's folder.
#pragma once

#include "net/net_mode.hpp"
#include "platform/unique_fd.hpp"
#include "records/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::updates {

inline constexpr std::string_view release_platform = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> date;  // as the check reports it: "2025-03-14 9:30:00.0 +00:00:00"
  std::optional<std::string> notes;
  Json manifest;
  std::string url;
  std::string signature;
};

// Why an install did not happen: the user is told its kind, the log gets the text.
struct InstallFailure {
  enum class Kind {
    failed,          // the archive or the file system let it fail
    busy,            // another install into the same folder runs
    build_tree,      // the program runs from a build tree
    system_package,  // a system package owns the program
    unwritable,      // the folder the release is unpacked in cannot be written (read-only, not the user's)
    disk_full,       // the disk of the folder the release is downloaded or unpacked in has no room
  };
  Kind kind = Kind::failed;
  std::string text;
  std::filesystem::path folder;  // for `unwritable` and `disk_full`: the folder that cannot take the files
};

struct UpdaterError {
  bool no_manifest = false;  // no valid release manifest could be fetched from the endpoint
  bool offline = false;      // the network switch refused or ended the request
  std::string text;          // what went wrong, for the log
  // The download could not be written into its folder: why, as an install failure of its kind.
  std::optional<InstallFailure> not_kept;
};

// -1, 0 or 1 as `a` is older than, equal to or newer than `b` (semantic versions; a leading "v" is
// allowed, pre-releases come before their release, build metadata is ignored). Texts that are no
// version compare as equal.
int compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 time written "YYYY-MM-DD H:MM:SS.f +HH:MM:SS" in its own offset; none for other text.
std::optional<std::string> release_date_text(std::string_view rfc3339);

// A newer release than `current_version`, none, or why the check failed.
std::expected<std::optional<Release>, UpdaterError> check_for_release(const net::NetModeHandle& mode,
                                                                      std::string_view endpoint,
                                                                      std::string_view current_version);

// The release's archive, verified against `public_key`, in a file of `folder` that has no name
// (so that it goes with the process, however that ends): it is written there as it arrives, so an
// archive of any size the download takes (up to 2 GiB) is never held in memory.
std::expected<platform::UniqueFd, UpdaterError> download_release(const net::NetModeHandle& mode, const Release& release,
                                                                std::string_view public_key,
                                                                const std::filesystem::path& folder);

// Why the program at `program` must not replace its own files (it runs from a build tree, or a
// system package owns it), or none.
std::optional<InstallFailure> install_refusal(const std::filesystem::path& program);

// Unpacks the archive beside `folder` and puts it in the folder's place, with what else the folder
// held (programs of others that share it) kept beside. The new files are on disk before the two
// folders swap names in one step, so that at every moment, a crash or a power cut included, the
// folder holds either the old files or the new ones (a file system that cannot swap in one step
// takes two renames, and a crash between them leaves the folder's place empty); the old ones go afterwards, and what an
// interrupted install left beside the folder goes at the next one (or at the next start, through
// remove_interrupted_install). One install at a time works
// beside a folder (a lock on its parent folder): one that starts meanwhile, from this process or
// another, fails as busy. Entries that leave the folder, links and devices are refused, and so is
// an archive without `program` (a file name, executable) at its top. Where the folder beside which
// the release is unpacked refuses to be written (a read-only disk, a folder of another user), the
// failure is `unwritable`, which trying again does not change.
// The archive is read from the file open at `archive`, from its start.
std::expected<void, InstallFailure> install_archive(int archive, const std::filesystem::path& folder,
                                                    const std::filesystem::path& program);

// Removes what an install that died midway left beside `folder` (its unpacked release, or after
// the swap the old files), unless an install works there now.
void remove_interrupted_install(const std::filesystem::path& folder);

}  // namespace tovrinax::updates
