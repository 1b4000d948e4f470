// SQL functions of the searches, registered on every connection this program opens:
//   folded_contains(text, folded_needle, turkish): 1 when the text, its letter case folded as a
//   search folds it (records/unicode_case.hpp; Turkish rules when the third argument is not 0),
//   holds the needle, which the caller folded the same way; NULL when the text is NULL.
#pragma once

struct sqlite3;

namespace tovrinax::database {

bool register_search_functions(sqlite3* handle);

}  // namespace tovrinax::database
