// libarchive, mapped at the first package, document, pack or update the program reads or writes
// instead of being linked: with the libraries only it needs (libxml2, nettle, libacl and four
// compression libraries) it was a sixth of the libraries every start mapped before its first answer.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace tovrinax::platform {

struct ArchiveFunctions {
  decltype(&::archive_entry_filetype) archive_entry_filetype;
  decltype(&::archive_entry_free) archive_entry_free;
  decltype(&::archive_entry_is_encrypted) archive_entry_is_encrypted;
  decltype(&::archive_entry_new) archive_entry_new;
  decltype(&::archive_entry_pathname) archive_entry_pathname;
  decltype(&::archive_entry_pathname_utf8) archive_entry_pathname_utf8;
  decltype(&::archive_entry_perm) archive_entry_perm;
  decltype(&::archive_entry_set_filetype) archive_entry_set_filetype;
  decltype(&::archive_entry_set_mtime) archive_entry_set_mtime;
  decltype(&::archive_entry_set_pathname) archive_entry_set_pathname;
  decltype(&::archive_entry_set_pathname_utf8) archive_entry_set_pathname_utf8;
  decltype(&::archive_entry_set_perm) archive_entry_set_perm;
  decltype(&::archive_entry_set_size) archive_entry_set_size;
  decltype(&::archive_entry_size) archive_entry_size;
  decltype(&::archive_entry_size_is_set) archive_entry_size_is_set;
  decltype(&::archive_errno) archive_errno;
  decltype(&::archive_error_string) archive_error_string;
  decltype(&::archive_read_data) archive_read_data;
  decltype(&::archive_read_data_block) archive_read_data_block;
  decltype(&::archive_read_free) archive_read_free;
  decltype(&::archive_read_new) archive_read_new;
  decltype(&::archive_read_next_header) archive_read_next_header;
  decltype(&::archive_read_open_fd) archive_read_open_fd;
  decltype(&::archive_read_open_memory) archive_read_open_memory;
  decltype(&::archive_read_support_filter_all) archive_read_support_filter_all;
  decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
  decltype(&::archive_read_support_format_zip) archive_read_support_format_zip;
  decltype(&::archive_read_support_format_zip_seekable) archive_read_support_format_zip_seekable;
  decltype(&::archive_write_close) archive_write_close;
  decltype(&::archive_write_data) archive_write_data;
  decltype(&::archive_write_free) archive_write_free;
  decltype(&::archive_write_header) archive_write_header;
  decltype(&::archive_write_new) archive_write_new;
  decltype(&::archive_write_open2) archive_write_open2;
  decltype(&::archive_write_open_fd) archive_write_open_fd;
  decltype(&::archive_write_open_memory) archive_write_open_memory;
  decltype(&::archive_write_set_bytes_per_block) archive_write_set_bytes_per_block;
  decltype(&::archive_write_set_format_zip) archive_write_set_format_zip;
  decltype(&::archive_write_set_options) archive_write_set_options;
  decltype(&::archive_write_zip_set_compression_deflate) archive_write_zip_set_compression_deflate;
  decltype(&::archive_write_zip_set_compression_store) archive_write_zip_set_compression_store;
};

// The functions, loaded once per process; throws std::runtime_error when libarchive cannot be loaded.
const ArchiveFunctions& archive_api();

}  // namespace tovrinax::platform
