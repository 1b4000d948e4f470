#include "platform/archive_library.hpp"

#include "platform/shared_library.hpp"

#include <expected>
#include <stdexcept>
#include <string>

namespace tovrinax::platform {
namespace {

std::expected<ArchiveFunctions, std::string> load_archive() {
  // The handle stays open for the life of the process: archives made from it live anywhere.
  auto handle = open_shared_library("libarchive.so.13");
  if (!handle) return std::unexpected("libarchive.so.13 could not be loaded: " + handle.error());
  ArchiveFunctions f{};
  std::string error;
#define TOVRINAX_RESOLVE(name) resolve_function(*handle, "libarchive", #name, f.name, error);
  TOVRINAX_ARCHIVE_FUNCTIONS(TOVRINAX_RESOLVE)
#undef TOVRINAX_RESOLVE
  if (!error.empty()) return std::unexpected(error);
  return f;
}

}  // namespace

const ArchiveFunctions& archive_api() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const std::expected<ArchiveFunctions, std::string> loaded = load_archive();
  if (!loaded) throw std::runtime_error(loaded.error());
  return *loaded;
}

}  // namespace tovrinax::platform
