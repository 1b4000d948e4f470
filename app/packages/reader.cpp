#include "packages/reader.hpp"
#include "packages/zip_fields.hpp"
#include "platform/archive_library.hpp"

#include "platform/regular_file.hpp"
#include "records/utf8.hpp"


#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

namespace tovrinax::packages {

using platform::archive_api;

namespace {

using nlohmann::json;

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text.append(part);
  return text;
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_api().archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

std::string archive_error(archive* handle) {
  const char* text = handle ? archive_api().archive_error_string(handle) : nullptr;
  return text ? std::string(text) : std::string("unknown ZIP error");
}

// A reader over the whole file from its start, using the archive's central directory.
Outcome<ArchiveHandle> open_reader(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Outcome<ArchiveHandle>::failure(std::strerror(errno));
  ArchiveHandle handle(archive_api().archive_read_new());
  if (!handle) return Outcome<ArchiveHandle>::failure("out of memory");
  archive_api().archive_read_support_format_zip_seekable(handle.get());
  if (archive_api().archive_read_open_fd(handle.get(), fd, 64 * 1024) != ARCHIVE_OK)
    return Outcome<ArchiveHandle>::failure(archive_error(handle.get()));
  return Outcome<ArchiveHandle>(std::move(handle));
}

// The characters 0x80 to 0xFF of the old DOS code page (437).
constexpr char16_t dos_letters[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec,
    0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00a2,
    0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310,
    0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c,
    0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df,
    0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2,
    0x25a0, 0x00a0};

// An entry's name as UTF-8 text. A name the archive does not mark as UTF-8 is the old DOS code
// page's, as the ZIP format has it, unless it reads as UTF-8 (as Unix tools write names); so a
// package zipped again on Windows keeps its names. Call under Utf8ArchiveNames.
std::optional<std::string> entry_name(archive_entry* entry) {
  if (const char* name = archive_api().archive_entry_pathname_utf8(entry)) return std::string(name);
  const char* raw = archive_api().archive_entry_pathname(entry);
  if (!raw) return std::nullopt;
  if (valid_utf8(raw)) return std::string(raw);
  std::string name;
  for (const char* at = raw; *at; ++at) {
    auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) name += static_cast<char>(byte);
    else append_utf8(name, dos_letters[byte - 0x80]);
  }
  return name;
}

// The bytes of an entry's name when the archive neither marks it nor holds it as UTF-8.
std::optional<std::string> unmarked_name_bytes(archive_entry* entry) {
  if (archive_api().archive_entry_pathname_utf8(entry)) return std::nullopt;
  const char* raw = archive_api().archive_entry_pathname(entry);
  if (!raw || valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

// The code pages in which Windows' own compressed folders write names they can write there, each
// system in its own: Japanese, Simplified and Traditional Chinese, Korean, Western and Eastern
// European, Cyrillic.
constexpr std::array<const char*, 8> windows_code_pages = {"CP932", "CP936", "CP950", "CP949",
                                                            "CP850", "CP852", "CP866", "CP1252"};

std::optional<std::string> encoded_in(std::string_view text, const char* code_page) {
  iconv_t conversion = ::iconv_open(code_page, "UTF-8");
  if (conversion == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = ::iconv(conversion, &in, &in_left, &at, &out_left);
  ::iconv_close(conversion);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// Names are looked up, never used as paths; still, a name that would climb out of a folder or
// start at the root has no place in a package.
bool unsafe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string required_text(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value || value->is_null()) throw Refusal(joined({"missing field `", key, "`"}));
  if (!value->is_string()) throw Refusal(joined({"invalid type for `", key, "`: expected a string"}));
  return value->get<std::string>();
}

std::vector<std::string> text_list(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return {};
  if (!value->is_array()) throw Refusal(joined({"invalid type for `", key, "`: expected a sequence"}));
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) throw Refusal(joined({"invalid type in `", key, "`: expected a string"}));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// The name of an entry whose own header names it otherwise than the archive's directory does: a
// byte of the file damaged on its way or by hand. The reader lists entries by their own headers,
// so such an entry would look missing and be passed over, its meeting reported as imported
// without it. An archive this check cannot follow (ZIP64, a masked or moved header) is left to
// the reader's own checks.
std::optional<std::string> name_unlike_directory(int fd, std::uint64_t file_size) {
  auto end = zip_end_record(fd, file_size);
  if (!end) return std::nullopt;
  const std::uint64_t directory_size = little_endian(end->bytes, 12, 4);
  const std::uint64_t directory_at = little_endian(end->bytes, 16, 4);
  if (directory_size == 0xffffffffu || directory_at == 0xffffffffu || directory_at + directory_size > file_size)
    return std::nullopt;
  // Read a record at a time: the end record's size is the file's word, which a hostile file makes
  // as large as itself.
  constexpr std::size_t record = 46;
  const std::uint64_t directory_end = directory_at + directory_size;
  for (std::uint64_t at = directory_at; at + record <= directory_end;) {
    auto fixed = bytes_at(fd, at, record);
    if (!fixed || fixed->compare(0, 4, std::string_view("PK\x01\x02", 4)) != 0) return std::nullopt;
    const std::uint32_t flags = little_endian(*fixed, 8, 2);
    const std::size_t name_size = little_endian(*fixed, 28, 2);
    const std::size_t rest = name_size + little_endian(*fixed, 30, 2) + little_endian(*fixed, 32, 2);
    const std::uint64_t header_at = little_endian(*fixed, 42, 4);
    if (at + record + name_size > directory_end) return std::nullopt;
    auto name = bytes_at(fd, at + record, name_size);
    if (!name) return std::nullopt;
    at += record + rest;
    // Bit 13: the local headers are masked (an encrypted directory); 0xffffffff: the offset is ZIP64's.
    if ((flags & 0x2000u) != 0 || header_at == 0xffffffffu) continue;
    auto header = bytes_at(fd, header_at, 30 + name_size);
    if (!header || header->compare(0, 4, std::string_view("PK\x03\x04", 4)) != 0) continue;
    if (little_endian(*header, 26, 2) != name_size || header->compare(30, name_size, *name) != 0) return *name;
  }
  return std::nullopt;
}

}  // namespace

bool LongTextWatch::pass(std::string_view piece) {
  for (char c : piece) {
    if (!in_string_) {
      if (c == '"') {
        in_string_ = true;
        length_ = 0;
      }
      continue;
    }
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      continue;
    }
    if (++length_ > max_text_bytes) return false;
  }
  return true;
}

std::optional<std::string> package_audio_name(std::string_view name) {
  auto last = name.find_last_of("/\\");
  std::string_view tail = last == std::string_view::npos ? name : name.substr(last + 1);
  if (tail.empty() || tail == "." || tail == ".." || tail.find(':') != std::string_view::npos) return std::nullopt;
  return std::string(tail);
}

PackageArchive::PackageArchive(PackageArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      file_size_(other.file_size_),
      entries_(std::move(other.entries_)),
      index_(std::move(other.index_)),
      unmarked_(std::move(other.unmarked_)) {}

PackageArchive& PackageArchive::operator=(PackageArchive&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    file_size_ = other.file_size_;
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    unmarked_ = std::move(other.unmarked_);
  }
  return *this;
}

PackageArchive::~PackageArchive() {
  if (fd_ >= 0) ::close(fd_);
}

Outcome<PackageArchive> PackageArchive::open(const std::filesystem::path& path) {
  platform::Utf8ArchiveNames utf8_names;
  PackageArchive package;
  // A named pipe, a device or a folder is refused before anything waits on it.
  auto file = platform::RegularFile::open(path);
  if (file.not_regular()) return failed(std::string(not_a_file_error));
  if (!file) return failed(joined({"open_failed|", std::strerror(file.error())}));
  package.fd_ = file.release();
  struct stat info {};
  if (::fstat(package.fd_, &info) != 0) return failed(joined({"open_failed|", std::strerror(errno)}));

  auto reader = open_reader(package.fd_);
  if (!reader) return failed(joined({"bad_package|", reader.error()}));
  // No entry can unpack to more than deflate's best ratio allows for the whole file; a directory
  // declaring more is a zip bomb or a lie.
  const std::uint64_t file_size = static_cast<std::uint64_t>(info.st_size);
  package.file_size_ = file_size;
  const std::uint64_t bound = file_size * 1100 + (1u << 20);
  std::uint64_t declared = 0;
  std::set<std::string, std::less<>> names;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_api().archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return failed(joined({"bad_package|", archive_error(reader->get())}));
    auto read_name = entry_name(entry);
    if (!read_name) return failed(std::string("bad_package|an entry has no readable name"));
    std::string name = std::move(*read_name);
    if (unsafe_entry_name(name)) return failed(joined({"bad_package|unsafe entry name ", name}));
    // Writers that record no file type (mode 0) write plain files; links and devices are refused.
    auto type = archive_api().archive_entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type != AE_IFREG && type != 0) return failed(joined({"bad_package|", name, " is not a plain file"}));
    if (!names.insert(name).second) return failed(joined({"bad_package|", name, " appears twice"}));
    if (!archive_api().archive_entry_size_is_set(entry) || archive_api().archive_entry_size(entry) < 0)
      return failed(joined({"bad_package|", name, " declares no size"}));
    auto size = static_cast<std::uint64_t>(archive_api().archive_entry_size(entry));
    declared += size;
    if (size > bound || declared > bound)
      return failed(joined({"bad_package|", name, " declares more bytes than the package can hold"}));
    if (auto bytes = unmarked_name_bytes(entry)) package.unmarked_.emplace(std::move(*bytes), package.entries_.size());
    package.index_.emplace(name, package.entries_.size());
    package.entries_.push_back({name, size, archive_api().archive_entry_is_encrypted(entry) != 0});
  }
  if (auto renamed = name_unlike_directory(package.fd_, file_size))
    return failed(joined({"bad_package|", *renamed, " is named otherwise in its own header"}));
  return Outcome<PackageArchive>(std::move(package));
}

const PackageEntry* PackageArchive::find(std::string_view name) const {
  if (auto found = index_.find(std::string(name)); found != index_.end()) return &entries_[found->second];
  if (unmarked_.empty() || !valid_utf8(name)) return nullptr;
  for (const char* code_page : windows_code_pages) {
    auto bytes = encoded_in(name, code_page);
    if (!bytes || *bytes == name) continue;
    auto found = unmarked_.find(*bytes);
    if (found == unmarked_.end()) continue;
    index_.emplace(std::string(name), found->second);
    entries_[found->second].name = std::string(name);
    return &entries_[found->second];
  }
  return nullptr;
}

std::optional<EntryError> PackageArchive::read_current(void* reader, const PackageEntry& listed, const Sink& sink) const {
  auto* handle = static_cast<archive*>(reader);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    la_ssize_t got = archive_api().archive_read_data(handle, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) return (EntryError{false, archive_error(handle), true});
    total += static_cast<std::uint64_t>(got);
    // An entry is never trusted to stop where it says: more bytes than declared is refused at
    // once, before they reach the disk or memory.
    if (total > listed.size)
      return (EntryError{false, joined({"bad_package|", listed.name, " holds more bytes than it declares"})});
    if (auto refused = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
      return (EntryError{false, *refused});
  }
  if (total != listed.size)
    return (EntryError{false, joined({"bad_package|", listed.name, " holds fewer bytes than it declares"})});
  return std::nullopt;
}

std::optional<EntryError> PackageArchive::read(std::string_view name, std::uint64_t limit, const Sink& sink) const {
  const PackageEntry* listed = find(name);
  if (!listed || listed->encrypted) return (EntryError{true, {}});
  if (listed->size > limit) return (EntryError{false, joined({"bad_package|", name, " is too large"})});
  platform::Utf8ArchiveNames utf8_names;
  auto reader = open_reader(fd_);
  if (!reader) return (EntryError{false, reader.error()});
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_api().archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) return (EntryError{true, {}});
    if (status < ARCHIVE_WARN) return (EntryError{false, archive_error(reader->get())});
    auto found = entry_name(entry);
    if (archive_api().archive_entry_filetype(entry) != AE_IFDIR && found && find(*found) == listed) break;
  }
  return read_current(reader->get(), *listed, sink);
}

std::optional<PackageArchive::EachError> PackageArchive::read_each(const SinkFor& wanted, const PassOver& pass_over) const {
  platform::Utf8ArchiveNames utf8_names;
  auto reader = open_reader(fd_);
  if (!reader) return EachError{{}, EntryError{false, reader.error()}};
  archive_entry* entry = nullptr;
  std::size_t headers = 0;
  for (;;) {
    int status = archive_api().archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) return std::nullopt;
    if (status < ARCHIVE_WARN) return EachError{{}, EntryError{false, archive_error(reader->get())}};
    ++headers;
    auto name = entry_name(entry);
    if (!name || archive_api().archive_entry_filetype(entry) == AE_IFDIR) continue;
    const PackageEntry* listed = find(*name);
    if (!listed || listed->encrypted) continue;
    auto sink = wanted(*listed);
    if (!sink) continue;  // the next header skips its data
    auto failed = read_current(reader->get(), *listed, *sink);
    if (!failed) continue;
    if (!pass_over || !pass_over(*listed, *failed)) return EachError{listed->name, std::move(*failed)};
    // A damaged stream can leave the reader unable to go on: a new one is taken past the entry.
    reader = open_reader(fd_);
    if (!reader) return EachError{{}, EntryError{false, reader.error()}};
    for (std::size_t skipped = 0; skipped < headers; ++skipped)
      if (archive_api().archive_read_next_header(reader->get(), &entry) < ARCHIVE_WARN)
        return EachError{{}, EntryError{false, archive_error(reader->get())}};
  }
}

Outcome<std::string, EntryError> PackageArchive::read_all(std::string_view name, std::uint64_t limit) const {
  std::string bytes;
  auto failure = read(name, limit, [&](std::string_view piece) -> std::optional<std::string> {
    bytes.append(piece);
    return std::nullopt;
  });
  if (failure) return failed(std::move(*failure));
  return bytes;
}

Outcome<json> parse_strict_json(std::string_view bytes) {
  std::vector<std::set<std::string>> keys;
  auto check = [&](int depth, json::parse_event_t event, json& parsed) -> bool {
    if (depth > 128) throw Refusal("nested deeper than 128 levels");
    switch (event) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
          throw Refusal(joined({"duplicate field `", parsed.get<std::string>(), "`"}));
        break;
      default: break;
    }
    return true;
  };
  try {
    return json::parse(bytes.begin(), bytes.end(), check, true, false);
  } catch (const json::exception& error) {
    return failed(std::string(error.what()));
  } catch (const Refusal& error) {
    return failed(std::string(error.what()));
  }
}

Outcome<Manifest> decode_manifest(std::string_view bytes) {
  auto parsed = parse_strict_json(bytes);
  if (!parsed) return failed(parsed.error());
  const json& value = *parsed;
  try {
    if (!value.is_object()) throw Refusal("invalid type: expected a manifest object");
    Manifest manifest;
    manifest.format = required_text(value, "format");
    const json* version = member(value, "format_version");
    if (!version || version->is_null()) throw Refusal("missing field `format_version`");
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      throw Refusal("invalid value for `format_version`: expected an unsigned 32-bit integer");
    manifest.format_version = version->get<std::uint32_t>();
    manifest.app = required_text(value, "app");
    manifest.app_version = std::string(first_utf8_chars(required_text(value, "app_version"), max_manifest_title_chars));
    manifest.exported_at = required_text(value, "exported_at");
    const json* meetings = member(value, "meetings");
    if (!meetings || meetings->is_null()) throw Refusal("missing field `meetings`");
    if (!meetings->is_array()) throw Refusal("invalid type for `meetings`: expected a sequence");
    for (const auto& item : *meetings) {
      if (!item.is_object()) throw Refusal("invalid type in `meetings`: expected a meeting object");
      ManifestMeeting meeting{required_text(item, "id"), required_text(item, "title"), text_list(item, "audio")};
      // An id names entries and rows; a title is shown and becomes a folder's name.
      if (meeting.id.size() > max_manifest_id_bytes) throw Refusal("a meeting id is longer than 256 bytes");
      meeting.title = std::string(first_utf8_chars(meeting.title, max_manifest_title_chars));
      manifest.meetings.push_back(std::move(meeting));
    }
    manifest.projects = text_list(value, "projects");
    if (const json* workspace = member(value, "workspace_id"); workspace && !workspace->is_null()) {
      if (!workspace->is_string()) throw Refusal("invalid type for `workspace_id`: expected a string");
      manifest.workspace_id = workspace->get<std::string>();
    }
    return manifest;
  } catch (const Refusal& error) {
    return failed(std::string(error.what()));
  }
}

Outcome<Manifest> read_package_manifest(const PackageArchive& package, const UnreadableText& unreadable) {
  auto bytes = package.read_all("manifest.json", max_manifest_bytes);
  if (!bytes) {
    if (bytes.error().missing) return failed(std::string("bad_package|manifest.json missing"));
    if (bytes.error().unreadable && unreadable) return failed(unreadable("manifest.json", bytes.error()));
    return failed(bytes.error().text);
  }
  auto manifest = decode_manifest(*bytes);
  if (!manifest) return failed(joined({"bad_package|manifest.json: ", manifest.error()}));
  if (manifest->format != "qvpkg") return failed(std::string("bad_package|not an Mirola package"));
  if (manifest->format_version > 1) return failed(joined({"too_new|", manifest->app_version}));
  return manifest;
}

Outcome<json> read_package_json(const PackageArchive& package, std::string_view name) {
  // The bytes are watched as they come out of the archive: a text value longer than any column
  // holds (a few hundred kilobytes of a package can unpack to a title of gigabytes) ends the read
  // there, before it fills memory or reaches the JSON reader.
  std::string bytes;
  LongTextWatch watch;
  auto failure = package.read(name, max_document_bytes, [&](std::string_view piece) -> std::optional<std::string> {
    if (!watch.pass(piece))
      return joined({"bad_package|", name, ": a text is longer than ", std::to_string(max_text_bytes >> 20), " MB"});
    bytes.append(piece);
    return std::nullopt;
  });
  if (failure) {
    if (failure->missing) return failed(joined({"bad_package|", name, " missing"}));
    return failed(failure->text);
  }
  auto parsed = parse_strict_json(bytes);
  if (!parsed) return failed(joined({"bad_package|", name, ": ", parsed.error()}));
  return parsed;
}

std::string manifest_text(const Manifest& manifest) {
  nlohmann::ordered_json meetings = nlohmann::ordered_json::array();
  for (const auto& meeting : manifest.meetings) {
    nlohmann::ordered_json item;
    item["id"] = meeting.id;
    item["title"] = meeting.title;
    item["audio"] = meeting.audio;
    meetings.push_back(std::move(item));
  }
  nlohmann::ordered_json value;
  value["format"] = manifest.format;
  value["format_version"] = manifest.format_version;
  value["app"] = manifest.app;
  value["app_version"] = manifest.app_version;
  value["exported_at"] = manifest.exported_at;
  value["meetings"] = std::move(meetings);
  value["projects"] = manifest.projects;
  if (manifest.workspace_id) value["workspace_id"] = *manifest.workspace_id;
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tovrinax::packages
