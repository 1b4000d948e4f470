// libarchive, mapped at the first package, document, pack or update the program reads or writes
// instead of being linked: with the libraries only it needs (libxml2, nettle, libacl and four
// compression libraries) it was a sixth of the libraries every start mapped before its first answer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

namespace tovrinax::platform {

// The functions the program calls, one X(name) each.
#define TOVRINAX_ARCHIVE_FUNCTIONS(X) \
  X(archive_entry_filetype) \
  X(archive_entry_free) \
  X(archive_entry_is_encrypted) \
  X(archive_entry_new) \
  X(archive_entry_pathname) \
  X(archive_entry_pathname_utf8) \
  X(archive_entry_perm) \
  X(archive_entry_set_filetype) \
  X(archive_entry_set_mtime) \
  X(archive_entry_set_pathname) \
  X(archive_entry_set_pathname_utf8) \
  X(archive_entry_set_perm) \
  X(archive_entry_set_size) \
  X(archive_entry_size) \
  X(archive_entry_size_is_set) \
  X(archive_errno) \
  X(archive_error_string) \
  X(archive_read_data) \
  X(archive_read_data_block) \
  X(archive_read_free) \
  X(archive_read_new) \
  X(archive_read_next_header) \
  X(archive_read_open_fd) \
  X(archive_read_open_memory) \
  X(archive_read_support_filter_all) \
  X(archive_read_support_format_tar) \
  X(archive_read_support_format_zip) \
  X(archive_read_support_format_zip_seekable) \
  X(archive_write_close) \
  X(archive_write_data) \
  X(archive_write_free) \
  X(archive_write_header) \
  X(archive_write_new) \
  X(archive_write_open2) \
  X(archive_write_open_fd) \
  X(archive_write_open_memory) \
  X(archive_write_set_bytes_per_block) \
  X(archive_write_set_format_zip) \
  X(archive_write_set_options) \
  X(archive_write_zip_set_compression_deflate) \
  X(archive_write_zip_set_compression_store)

struct ArchiveFunctions {
#define TOVRINAX_ARCHIVE_MEMBER(name) decltype(&::name) name;
  TOVRINAX_ARCHIVE_FUNCTIONS(TOVRINAX_ARCHIVE_MEMBER)
#undef TOVRINAX_ARCHIVE_MEMBER
};

// The functions, loaded once per process; throws std::runtime_error when libarchive cannot be loaded.
const ArchiveFunctions& archive_api();

// libarchive turns entry names into the text of the thread's locale: in the "C" locale, which the
// program keeps unless a window sets the user's, a name marked as UTF-8 that holds any other
// letter comes out as no name at all, and a name written there is not marked as UTF-8, so other
// ZIP tools read it in the old DOS code page. While one of these lives, the thread's names are
// UTF-8 whatever the locale.
class Utf8ArchiveNames {
 public:
  Utf8ArchiveNames() : previous_(utf8() ? ::uselocale(utf8()) : static_cast<locale_t>(nullptr)) {}
  ~Utf8ArchiveNames() {
    if (previous_) ::uselocale(previous_);
  }
  Utf8ArchiveNames(const Utf8ArchiveNames&) = delete;
  Utf8ArchiveNames& operator=(const Utf8ArchiveNames&) = delete;

 private:
  static locale_t utf8() {
    static const locale_t names = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return names;
  }
  locale_t previous_;
};

}  // namespace tovrinax::platform
