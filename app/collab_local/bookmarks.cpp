/*
 * Stores, deletes and lists the bookmarks of a meeting, each a point or a span in milliseconds
 * with a kind and a label. add_bookmark checks the times and settles kind and label before it
 * touches the database, then returns the record as stored, which may differ from what was sent.
 */
#include "collab_local/bookmarks.hpp"

#include "collab_local/common.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/caught.hpp"

namespace tovrinax::collab_local {
namespace {

constexpr std::size_t max_label_chars = 300;

// A kind is never refused: anything but an exact match becomes "highlight", so "Note" with a
// capital does too.
std::string known_kind(const std::string& kind) {
  for (std::string_view known : {"note", "action", "question", "highlight"})
    if (kind == known) return kind;
  return "highlight";
}

}  // namespace

std::expected<Bookmark, std::string> add_bookmark(InterfaceLanguage language, database::ConnectionPool& pool, const NewBookmark& bookmark) {
  // A missing end marks a point, and an end equal to the start is accepted. With start 5000, an
  // end of 4000 is refused.
  if (bookmark.start_ms < 0 || (bookmark.end_ms && *bookmark.end_ms < bookmark.start_ms))
    return std::unexpected(bad_bookmark_time_text(language));
  Bookmark stored{new_uuid_v4(),        bookmark.meeting_id, bookmark.start_ms, bookmark.end_ms, known_kind(bookmark.kind),
                  trim_and_cut(bookmark.label, max_label_chars), now_utc_seconds()};
  TRY(with_database(language, [&] {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO bookmarks (id, meeting_id, start_ms, end_ms, kind, label, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        stored.id, stored.meeting_id, stored.start_ms, stored.end_ms, stored.kind, stored.label, stored.created_at);
  }));
  return stored;
}

std::expected<void, std::string> delete_bookmark(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // An id that matches no row deletes nothing and is not an error.
    connection->execute("DELETE FROM bookmarks WHERE id = ?", std::string(id));
  });
}

std::expected<std::vector<Bookmark>, std::string> list_bookmarks(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                std::string_view meeting_id) {
  return with_database(language, [&] {
    auto connection = pool.acquire();
    // Bookmarks at the same start are listed in the order of their creation times.
    auto rows = connection->query(
        "SELECT id, meeting_id, start_ms, end_ms, kind, label, created_at FROM bookmarks WHERE meeting_id = ? "
        "ORDER BY start_ms, created_at",
        std::string(meeting_id));
    std::vector<Bookmark> bookmarks;
    // end_ms is read as an optional because the column is null for a bookmark without an end.
    while (rows.step())
      bookmarks.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::int64_t>(2),
                           rows.get<std::optional<std::int64_t>>(3), rows.get<std::string>(4), rows.get<std::string>(5),
                           rows.get<std::string>(6)});
    return bookmarks;
  });
}

}  // namespace tovrinax::collab_local
