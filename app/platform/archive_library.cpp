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
#define TOVRINAX_RESOLVE(name) resolve_function(*handle, "libarchive", #name, f.name, error)
  TOVRINAX_RESOLVE(archive_entry_filetype);
  TOVRINAX_RESOLVE(archive_entry_free);
  TOVRINAX_RESOLVE(archive_entry_is_encrypted);
  TOVRINAX_RESOLVE(archive_entry_new);
  TOVRINAX_RESOLVE(archive_entry_pathname);
  TOVRINAX_RESOLVE(archive_entry_pathname_utf8);
  TOVRINAX_RESOLVE(archive_entry_perm);
  TOVRINAX_RESOLVE(archive_entry_set_filetype);
  TOVRINAX_RESOLVE(archive_entry_set_mtime);
  TOVRINAX_RESOLVE(archive_entry_set_pathname);
  TOVRINAX_RESOLVE(archive_entry_set_pathname_utf8);
  TOVRINAX_RESOLVE(archive_entry_set_perm);
  TOVRINAX_RESOLVE(archive_entry_set_size);
  TOVRINAX_RESOLVE(archive_entry_size);
  TOVRINAX_RESOLVE(archive_entry_size_is_set);
  TOVRINAX_RESOLVE(archive_errno);
  TOVRINAX_RESOLVE(archive_error_string);
  TOVRINAX_RESOLVE(archive_read_data);
  TOVRINAX_RESOLVE(archive_read_data_block);
  TOVRINAX_RESOLVE(archive_read_free);
  TOVRINAX_RESOLVE(archive_read_new);
  TOVRINAX_RESOLVE(archive_read_next_header);
  TOVRINAX_RESOLVE(archive_read_open_fd);
  TOVRINAX_RESOLVE(archive_read_open_memory);
  TOVRINAX_RESOLVE(archive_read_support_filter_all);
  TOVRINAX_RESOLVE(archive_read_support_format_tar);
  TOVRINAX_RESOLVE(archive_read_support_format_zip);
  TOVRINAX_RESOLVE(archive_read_support_format_zip_seekable);
  TOVRINAX_RESOLVE(archive_write_close);
  TOVRINAX_RESOLVE(archive_write_data);
  TOVRINAX_RESOLVE(archive_write_free);
  TOVRINAX_RESOLVE(archive_write_header);
  TOVRINAX_RESOLVE(archive_write_new);
  TOVRINAX_RESOLVE(archive_write_open2);
  TOVRINAX_RESOLVE(archive_write_open_fd);
  TOVRINAX_RESOLVE(archive_write_open_memory);
  TOVRINAX_RESOLVE(archive_write_set_bytes_per_block);
  TOVRINAX_RESOLVE(archive_write_set_format_zip);
  TOVRINAX_RESOLVE(archive_write_set_options);
  TOVRINAX_RESOLVE(archive_write_zip_set_compression_deflate);
  TOVRINAX_RESOLVE(archive_write_zip_set_compression_store);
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
