/*
 * Writes a file through the platform layer, then boils the detailed result down to plain success
 * or an error text, one helper deciding the outcome for both overloads.
 */
#include "core/kept_file.hpp"

#include "core/log.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace tovrinax {

namespace {

// A refusal reads as the writer's own does: its text, or the system's words alone.
std::expected<void, std::string> kept(std::expected<void, platform::FileWriteError> written, bool system_words) {
  // A successful write has to count as standing in place too, since this branch reads error()
  // without a check of its own.
  if (!platform::stands_in_place(written)) {
    auto& error = written.error();
    return std::unexpected(system_words ? platform::os_error_text(error.error) : std::move(error.text));
  }
  // An error that gets this far left the new file in place, so the caller is told of success and
  // only the log mentions it.
  if (!written) LOG_WARN("app_lib::files", "{}; the file is kept", written.error().text);
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_kept(const std::filesystem::path& path, std::string_view content,
                                                 std::filesystem::perms perms) {
  return kept(platform::write_file_atomic_errno(path, content, perms), false);
}

std::expected<void, std::string> write_file_kept(const std::filesystem::path& path,
                                                 const std::filesystem::path& temporary, std::string_view content,
                                                 std::filesystem::perms perms) {
  return kept(platform::write_file_replacing_errno(path, temporary, content, perms), true);
}

}  // namespace tovrinax
