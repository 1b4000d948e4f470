/*
 * Finds the table of desktop makers once per process and forwards each maker call to it. The table
 * comes from a name already linked in, or else from a library beside the executable, opened at
 * first use. The outcome, table or error, is kept for later calls.
 */
#include "platform/desktop_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

namespace tovrinax::platform {

namespace {

using Entry = const DesktopPieces* (*)();

// The version is compared before any maker is used, since a table of another version may be laid
// out differently. A null table gives the same error.
std::expected<const DesktopPieces*, std::string> checked(Entry entry) {
  const DesktopPieces* pieces = entry();
  if (!pieces || pieces->version != desktop_pieces_version)
    return std::unexpected(std::string("the desktop library does not match this program"));
  return pieces;
}

std::expected<const DesktopPieces*, std::string> load() {
  // A program linked with the library (its tests) finds the table among its own names.
  if (void* linked = ::dlsym(RTLD_DEFAULT, desktop_pieces_symbol)) return checked(reinterpret_cast<Entry>(linked));
  std::error_code error;
  // The link names the running executable itself, whatever the working directory or the command
  // used to start it.
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot find the program's folder: " + error.message());
  // Only the program's own folder is searched, never the library path of the environment.
  auto library = program.parent_path() / desktop_library_name;
  // Never closed: GTK cannot be unloaded from a process.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // `dlerror` may return null, from which a string must not be built, so the library's path
    // stands in.
    const char* why = ::dlerror();
    return std::unexpected("cannot load the desktop library: " + std::string(why ? why : library.string()));
  }
  void* entry = ::dlsym(handle, desktop_pieces_symbol);
  if (!entry) return std::unexpected(std::string("the desktop library does not match this program"));
  return checked(reinterpret_cast<Entry>(entry));
}

}  // namespace

// Threads arriving during the first load wait for it and share its result. A failed load is
// remembered too and not tried again.
std::expected<const DesktopPieces*, std::string> desktop_pieces() {
  static std::once_flag once;
  static std::expected<const DesktopPieces*, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

std::expected<std::unique_ptr<WindowSystem>, std::string> make_desktop_window_system(DesktopOptions options) {
  auto pieces = desktop_pieces();
  if (!pieces) return std::unexpected(pieces.error());
  return (*pieces)->window_system(std::move(options));
}

// The reason for a failed load is not passed on here: callers get null and must check for it.
std::shared_ptr<FileChooser> make_desktop_file_chooser(LoopPost post) {
  auto pieces = desktop_pieces();
  return pieces ? (*pieces)->file_chooser(std::move(post)) : nullptr;
}

std::shared_ptr<MessageDialog> make_desktop_message_dialog(LoopPost post) {
  auto pieces = desktop_pieces();
  return pieces ? (*pieces)->message_dialog(std::move(post)) : nullptr;
}

std::shared_ptr<PdfPrinter> make_desktop_pdf_printer(LoopPost post, PdfPrintLimits limits) {
  auto pieces = desktop_pieces();
  return pieces ? (*pieces)->pdf_printer(std::move(post), limits) : nullptr;
}

}  // namespace tovrinax::platform
