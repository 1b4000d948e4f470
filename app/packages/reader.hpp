// Reading a meeting package: the ZIP container, its entries and the manifest. A package comes from
// another computer and is untrusted: the reader refuses entry names that climb out of the archive,
// links, duplicate names and entries whose declared or actual size does not fit the file, and it
// never reads more bytes from an entry than the entry declares. Depends on libarchive and the JSON
// library only, so the fuzzing target compiles it on its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrinax::packages {

// A value or the error that stands in its place (the fuzzing compiler's library has no
// std::expected).
template <class E>
struct Failed {
  E error;
};
template <class E>
Failed<std::decay_t<E>> failed(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  template <class F>
  Outcome(Failed<F> failure) : error_(std::move(failure.error)) {}
  static Outcome failure(E error) {
    Outcome outcome;
    outcome.error_ = std::move(error);
    return outcome;
  }
  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const E& error() const { return error_; }

 private:
  Outcome() = default;
  std::optional<T> value_;
  E error_{};
};

// The largest manifest, and the largest meeting or project document, read into memory (a meeting
// of twenty hours writes a document of some tens of megabytes), and the longest text value a
// document may hold: more than any column of a meeting keeps.
inline constexpr std::uint64_t max_manifest_bytes = 16ull << 20;
inline constexpr std::uint64_t max_document_bytes = 256ull << 20;
inline constexpr std::uint64_t max_text_bytes = 16ull << 20;
// A manifest's meeting ids longer than this refuse the package; its titles (and the version text
// shown with them) are cut to this many characters.
inline constexpr std::size_t max_manifest_id_bytes = 256;
inline constexpr std::size_t max_manifest_title_chars = 1000;
// Audio is already compressed, and the writer stores it as it is: a package's audio entries
// together unpack to at most this many times the package's size (plus a megabyte), which leaves
// room for a WAV file that another ZIP tool deflated and refuses a zip bomb of silence.
inline constexpr std::uint64_t max_audio_ratio = 32;

struct ManifestMeeting {
  std::string id;
  std::string title;
  std::vector<std::string> audio;
};

struct Manifest {
  std::string format;
  std::uint32_t format_version = 1;
  std::string app;
  std::string app_version;
  std::string exported_at;
  std::vector<ManifestMeeting> meetings;
  std::vector<std::string> projects;
  std::optional<std::string> workspace_id;
};

// Follows JSON text piece by piece and tells when one string value grows past `max_text_bytes`
// (its escapes counted as written), so that such a text is refused before it fills memory or
// reaches a JSON reader. Malformed JSON is the parser's to refuse afterwards.
class LongTextWatch {
 public:
  // False once a text is too long.
  bool pass(std::string_view piece);

 private:
  bool in_string_ = false;
  bool escaped_ = false;
  std::uint64_t length_ = 0;
};

// The manifest as the writer puts it into the archive: declared key order, two spaces per level.
std::string manifest_text(const Manifest& manifest);

// The name an audio file has inside a package: what follows the last "/" or "\", refused (none)
// when empty, ".", ".." or holding a ":".
std::optional<std::string> package_audio_name(std::string_view name);

// Why an entry could not be read. `missing`: the archive has no such entry, or it cannot be opened
// (an encrypted one); `unreadable`: its bytes cannot be taken out of the archive (compressed by a
// method the reader lacks, a damaged stream, a checksum that does not match), `text` being the
// ZIP reader's words; otherwise `text` is the whole error text.
struct EntryError {
  bool missing = false;
  std::string text;
  bool unreadable = false;
};

struct PackageEntry {
  std::string name;
  std::uint64_t size = 0;  // as the archive's directory declares it
  bool encrypted = false;
};

// What `PackageArchive::open` answers for a path that names a folder, a pipe or a device.
inline constexpr std::string_view not_a_file_error = "open_failed|not a file";

class PackageArchive {
 public:
  PackageArchive(PackageArchive&&) noexcept;
  PackageArchive& operator=(PackageArchive&&) noexcept;
  ~PackageArchive();

  // Opens the file and reads the archive's directory: "open_failed|..." when the file cannot be
  // opened, "bad_package|..." when it is no ZIP archive or an entry is unsafe.
  static Outcome<PackageArchive> open(const std::filesystem::path& path);

  // The entry of that name. A name another tool wrote, unmarked, in a Windows code page of its
  // system (Shift_JIS on a Japanese one, for one) is found by the name asked for, and from then on
  // goes by it.
  const PackageEntry* find(std::string_view name) const;
  const std::vector<PackageEntry>& entries() const { return entries_; }
  // The package file's own size.
  std::uint64_t file_size() const { return file_size_; }

  // Hands the entry's bytes to `sink` in pieces; refuses an entry declared larger than `limit`.
  // A sink answering an error text stops the read with that text. None when the whole entry was read.
  using Sink = std::function<std::optional<std::string>(std::string_view)>;
  std::optional<EntryError> read(std::string_view name, std::uint64_t limit, const Sink& sink) const;
  Outcome<std::string, EntryError> read_all(std::string_view name, std::uint64_t limit) const;

  // Reads the entries `wanted` asks for in one pass over the archive, in the archive's order: the
  // bytes of each go to the sink `wanted` answers for it (none: the entry is passed over unread,
  // as is one that cannot be opened). Each entry is read as `read` reads it. None when every wanted
  // entry was read; otherwise the first failure, with the entry's name, that `pass_over` does not
  // take (true: the read goes on with the entries after it).
  using SinkFor = std::function<std::optional<Sink>(const PackageEntry&)>;
  using PassOver = std::function<bool(const PackageEntry&, const EntryError&)>;
  struct EachError {
    std::string name;
    EntryError error;
  };
  std::optional<EachError> read_each(const SinkFor& wanted, const PassOver& pass_over = {}) const;

 private:
  friend class Outcome<PackageArchive>;
  PackageArchive() = default;
  std::optional<EntryError> read_current(void* reader, const PackageEntry& listed, const Sink& sink) const;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  mutable std::vector<PackageEntry> entries_;
  mutable std::unordered_map<std::string, std::size_t> index_;  // entry name to its place in `entries_`
  // The bytes of each name that is neither marked nor reads as UTF-8, to its place.
  std::unordered_map<std::string, std::size_t> unmarked_;
};

// "manifest.json" read, decoded and checked: "bad_package|manifest.json missing",
// "bad_package|manifest.json: ...", "bad_package|not an Mirola package", "too_new|{app_version}",
// or, for a manifest whose bytes cannot be taken out of the archive, what `unreadable` says of it
// (by default the ZIP reader's words).
using UnreadableText = std::function<std::string(std::string_view name, const EntryError& error)>;
Outcome<Manifest> read_package_manifest(const PackageArchive& package, const UnreadableText& unreadable = {});

// Decodes manifest bytes by the strict rules (required keys, no key twice, nesting at most 128
// deep); the error is the JSON reader's description.
Outcome<Manifest> decode_manifest(std::string_view bytes);

// JSON text that allows no key twice in one object and nests no deeper than 128 levels.
Outcome<nlohmann::json> parse_strict_json(std::string_view bytes);

// One entry read and decoded as JSON: "bad_package|{name} missing", the read error's text, or
// "bad_package|{name}: {reason}".
Outcome<nlohmann::json> read_package_json(const PackageArchive& package, std::string_view name);

}  // namespace tovrinax::packages
