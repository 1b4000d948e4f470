#include "database/sqlite/search_functions.hpp"

#include "records/unicode_case.hpp"

#include <sqlite3.h>

#include <string_view>

namespace tovrinax::database {
namespace {

std::string_view text_of(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void folded_contains_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto rules = sqlite3_value_int(arguments[2]) != 0 ? CaseRules::turkish : CaseRules::neutral;
  const auto needle = text_of(arguments[1]);
  sqlite3_result_int(context, needle.empty() || folded_contains(text_of(arguments[0]), needle, rules) ? 1 : 0);
}

}  // namespace

bool register_search_functions(sqlite3* handle) {
  return sqlite3_create_function_v2(handle, "folded_contains", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, folded_contains_function, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace tovrinax::database
