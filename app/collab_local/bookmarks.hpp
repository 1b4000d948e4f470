// Bookmarks: a moment or a stretch of one meeting's recording, with a kind and a short label.
#pragma once

#include "records/record.hpp"
#include "text/messages.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::collab_local {

struct NewBookmark {
  std::string meeting_id;
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms;
  std::string kind;
  std::string label;
};
constexpr auto record_layout(std::type_identity<NewBookmark>) {
  using B = NewBookmark;
  return record<B>("NewBookmark", field<&B::meeting_id>("meetingId"), field<&B::start_ms>("startMs"),
                   field<&B::end_ms>("endMs").defaulted(), field<&B::kind>("kind"),
                   field<&B::label>("label").defaulted());
}

struct Bookmark {
  std::string id;
  std::string meeting_id;
  std::int64_t start_ms = 0;
  std::optional<std::int64_t> end_ms;
  std::string kind;
  std::string label;
  std::string created_at;
};
constexpr auto record_layout(std::type_identity<Bookmark>) {
  using B = Bookmark;
  return record<B>("Bookmark", field<&B::id>("id"), field<&B::meeting_id>("meetingId"), field<&B::start_ms>("startMs"),
                   field<&B::end_ms>("endMs"), field<&B::kind>("kind"), field<&B::label>("label"),
                   field<&B::created_at>("createdAt"));
}

inline std::string bad_bookmark_time_text(InterfaceLanguage language) { return lookup_message(language, "bookmark.badTime"); }

// The start not negative, the end (when given) not before it; an unknown kind is a highlight; the
// label trimmed to 300 characters.
std::expected<Bookmark, std::string> add_bookmark(InterfaceLanguage language, database::ConnectionPool& pool, const NewBookmark& bookmark);
std::expected<void, std::string> delete_bookmark(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id);
// By start, then creation.
std::expected<std::vector<Bookmark>, std::string> list_bookmarks(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                std::string_view meeting_id);

}  // namespace tovrinax::collab_local
