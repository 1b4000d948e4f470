/*
 * Gives the four kinds of objects one way to reach the database, word its errors and clean texts.
 */
#include "collab_local/common.hpp"

#include "core/commands.hpp"
#include "core/app.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::collab_local {

std::shared_ptr<database::ConnectionPool> require_pool(CommandContext& ctx) { return database::command_pool(ctx); }

std::string db_error_text(InterfaceLanguage language, std::string_view what) {
  return lookup_message(language, "db.error", {{"cause", std::string(what)}});
}

// Trims first, then cuts, so a blank at the cut stays: "  ab cd" with a limit of 3 gives "ab ".
std::string trim_and_cut(std::string_view text, std::size_t max_chars) {
  return meeting_search::first_chars(trim_whitespace(text), max_chars);
}

std::optional<std::string> clean_optional_text(const std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return std::nullopt;
  auto cleaned = trim_and_cut(*text, max_chars);
  // Tested after the cleaning, so a text of blanks alone becomes none too.
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::string now_utc_seconds() { return database::now_time_stamp_seconds_z(); }

}  // namespace tovrinax::collab_local
