/*
 * Hands out tokens for playable files and turns a Range header into the bytes to send. allow fills
 * three maps under one mutex: file to token, token to file, and owner to tokens; revoke walks the
 * owner map to empty the other two. address_of finds a file only after allow has seen it. The
 * range and content type functions use none of this state and work from their arguments alone.
 */
#include "core/media_scope.hpp"

#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <cstdint>

namespace tovrinax {

std::string MediaScope::allow(const std::filesystem::path& file, std::string_view owner) {
  // Normalizing gives one file one key however its path is spelled: "/a/./b.mp4" and
  // "/a/x/../b.mp4" both become "/a/b.mp4". Only the text is changed; symbolic links are not
  // followed.
  auto key = file.lexically_normal().string();
  std::lock_guard lock(mutex_);
  std::string token;
  if (auto found = token_by_file_.find(key); found != token_by_file_.end()) {
    token = found->second;
  } else {
    token = new_bridge_token();
    token_by_file_.emplace(key, token);
    file_by_token_.emplace(token, file.lexically_normal());
  }
  if (!owner.empty()) {
    auto [begin, end] = tokens_by_owner_.equal_range(owner);
    // A multimap keeps equal pairs, so without this test repeated calls for one file would pile up
    // entries.
    if (std::none_of(begin, end, [&](const auto& entry) { return entry.second == token; }))
      tokens_by_owner_.emplace(std::string(owner), token);
  }
  return token;
}

void MediaScope::revoke(std::string_view owner) {
  std::lock_guard lock(mutex_);
  auto [begin, end] = tokens_by_owner_.equal_range(owner);
  for (auto entry = begin; entry != end; ++entry) {
    auto file = file_by_token_.find(entry->second);
    // A file allowed for two owners has one token. Revoking the first owner removes it, and the
    // second owner's entry then finds nothing here.
    if (file == file_by_token_.end()) continue;
    // The stored path was normalized by allow, so its string is the key used in token_by_file_.
    // This comes before the next erase, which destroys that path.
    token_by_file_.erase(file->second.string());
    file_by_token_.erase(file);
  }
  tokens_by_owner_.erase(begin, end);
}

std::optional<std::filesystem::path> MediaScope::file_of(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto found = file_by_token_.find(token);
  if (found == file_by_token_.end()) return std::nullopt;
  return found->second;
}

std::optional<MediaAddress> MediaScope::address_of(const std::filesystem::path& file) const {
  std::lock_guard lock(mutex_);
  auto found = token_by_file_.find(file.lexically_normal().string());
  if (found == token_by_file_.end()) return std::nullopt;
  auto path = "/media/" + found->second;
  return MediaAddress{path, origin_.empty() ? std::string() : origin_ + path};
}

void MediaScope::set_origin(std::string origin) {
  std::lock_guard lock(mutex_);
  origin_ = std::move(origin);
}

MediaScope& media_scope(App& app) { return *app.state().get_or_make<MediaScope>(); }

namespace {

// Decimal digits of a range; a number too large for 64 bits is kept as the largest one, which is
// past the end of any file.
std::optional<std::uintmax_t> range_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uintmax_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uintmax_t>(c - '0');
    // The test runs before the multiplication, so nothing wraps. With 64 bits, 1844674407370955161
    // followed by 5 gives exactly the maximum, while a following 6 is held at the maximum; further
    // digits leave it there.
    value = value > (UINTMAX_MAX - digit) / 10 ? UINTMAX_MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace

MediaRange resolve_media_range(std::optional<std::string_view> header, std::uintmax_t size) {
  using Kind = MediaRange::Kind;
  if (!header) return {};
  std::string_view text = trim_spaces_and_tabs(*header);
  auto equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  if (!equal_ignoring_ascii_case(trim_spaces_and_tabs(text.substr(0, equals)), "bytes")) return {};
  text.remove_prefix(equals + 1);
  std::optional<MediaRange> satisfiable;
  std::size_t specs = 0;
  // The second condition forces a pass while no range has been seen, so "bytes=" and "bytes=,"
  // both reach the return below instead of ending as unsatisfiable.
  while (!text.empty() || specs == 0) {
    auto comma = text.find(',');
    auto spec = trim_spaces_and_tabs(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (spec.empty()) {
      if (comma == std::string_view::npos && specs == 0) return {};
      continue;  // empty list elements are allowed and mean nothing
    }
    ++specs;
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    auto first_text = spec.substr(0, dash);
    auto last_text = spec.substr(dash + 1);
    if (first_text.empty()) {
      // The last N bytes; none of an empty file, and "-0" asks for nothing.
      auto count = range_number(last_text);
      if (!count) return {};
      if (*count > 0 && size > 0) {
        auto length = std::min(*count, size);
        satisfiable = MediaRange{Kind::part, size - length, length};
      }
      continue;
    }
    auto first = range_number(first_text);
    if (!first) return {};
    std::uintmax_t last = UINTMAX_MAX;
    if (!last_text.empty()) {
      auto parsed = range_number(last_text);
      if (!parsed || *parsed < *first) return {};  // a range that ends before it starts is invalid
      last = *parsed;
    }
    // first < size means size is at least 1, so size - 1 cannot wrap. For "990-" and 1000 bytes,
    // last is the maximum, min gives 999, and the length is 999 - 990 + 1 = 10.
    if (*first < size) satisfiable = MediaRange{Kind::part, *first, std::min(last, size - 1) - *first + 1};
  }
  // Tested before the count: "1000-1001,2000-" on 1000 bytes is unsatisfiable, while "0-1,2000-"
  // has one usable range and gets the whole file.
  if (!satisfiable) return MediaRange{Kind::unsatisfiable};
  // Several ranges are answered with the whole file, which the client may always be given.
  if (specs > 1) return {};
  return *satisfiable;
}

std::string media_type_of(const std::filesystem::path& file) {
  auto extension = ascii_lowercase(file.extension().string());
  if (extension == ".mp4" || extension == ".m4a") return "audio/mp4";
  if (extension == ".wav") return "audio/wav";
  if (extension == ".mp3") return "audio/mpeg";
  if (extension == ".flac") return "audio/flac";
  if (extension == ".ogg") return "audio/ogg";
  if (extension == ".webm") return "audio/webm";
  if (extension == ".mkv") return "audio/x-matroska";
  if (extension == ".aac") return "audio/aac";
  return "application/octet-stream";
}

}  // namespace tovrinax
