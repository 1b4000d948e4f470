// The files the pages may play. WebKit's media player takes no custom scheme, so a recording is
// played from the loopback bridge at "/media/<token>": every allowed file gets a token of its
// own (32 random bytes), a file never allowed has none, and a token names one file only. A file
// stays allowed until the meeting it was allowed for is deleted, or for the rest of the run;
// allowing a file again gives the same token.
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

struct MediaAddress {
  std::string path;  // "/media/<token>", for pages served by the bridge itself
  std::string url;   // "http://127.0.0.1:<port>/media/<token>", for pages of the custom scheme
};

constexpr auto record_layout(std::type_identity<MediaAddress>) {
  return record<MediaAddress>("MediaAddress", field<&MediaAddress::path>("path"), field<&MediaAddress::url>("url"));
}

class MediaScope {
 public:
  // The token of `file` (made on the first call), allowed for the meeting `owner`.
  std::string allow(const std::filesystem::path& file, std::string_view owner = {});
  // Every file allowed for the meeting `owner` loses its token.
  void revoke(std::string_view owner);
  // The file of an allowed token.
  std::optional<std::filesystem::path> file_of(std::string_view token) const;
  // The address of an allowed file; nothing for a file never allowed.
  std::optional<MediaAddress> address_of(const std::filesystem::path& file) const;
  // Where the bridge listens ("http://127.0.0.1:<port>"); empty until it does.
  void set_origin(std::string origin);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> token_by_file_;
  std::map<std::string, std::filesystem::path, std::less<>> file_by_token_;
  std::multimap<std::string, std::string, std::less<>> tokens_by_owner_;
  std::string origin_;
};

class App;

// The App's scope: the tokens its bridge serves.
MediaScope& media_scope(App& app);

// What a media answer sends for a Range header: the whole file (no header, or one the server
// ignores: another unit, bad syntax, several ranges), one part of it, or nothing (416).
struct MediaRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uintmax_t first = 0;
  std::uintmax_t length = 0;
};
MediaRange resolve_media_range(std::optional<std::string_view> header, std::uintmax_t size);

// The content type a player needs for an audio file, by its extension.
std::string media_type_of(const std::filesystem::path& file);

}  // namespace tovrinax
