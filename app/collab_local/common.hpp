// What the user's own objects on meetings (ask threads, action items, bookmarks, clips) share: the
// database they reach through the app, the wording of a failed statement, and the cleaning of texts.
#pragma once

#include "records/caught.hpp"
#include "text/ui_language.hpp"

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tovrinax {
class CommandContext;
}
namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::collab_local {

// The open database, or the command fails with the catalogue's "db.notReady" text.
std::shared_ptr<database::ConnectionPool> require_pool(CommandContext& ctx);

// The catalogue's database error with the database layer's own text, in `language`.
std::string db_error_text(InterfaceLanguage language, std::string_view what);

// Runs database work; a thrown error becomes `db_error_text` of its text.
template <class F>
auto with_database(InterfaceLanguage language, F&& work) -> std::expected<std::invoke_result_t<F>, std::string> {
  return caught(std::forward<F>(work), [language](std::string_view what) { return db_error_text(language, what); });
}

// Trimmed at both ends (Unicode white space) and cut to its first `max_chars` characters.
std::string trim_and_cut(std::string_view text, std::size_t max_chars);

// None stays none; otherwise `trim_and_cut`, and none when that leaves nothing.
std::optional<std::string> clean_optional_text(const std::optional<std::string>& text, std::size_t max_chars);

// The now of a new row: UTC, whole seconds, "Z".
std::string now_utc_seconds();

}  // namespace tovrinax::collab_local
