// A full-text tokenizer for words of one and two characters in Chinese, Japanese and Korean text,
// which the trigram tokenizer cannot find: every CJK character on its own, and every pair of
// neighbouring characters of which at least one is CJK. ASCII letters are folded to lower case, as
// SQLite's LOWER and LIKE fold them. Registered on every connection this program opens, under the
// name "cjk_grams", so that any of them can write and read an index made with it.
#pragma once

#include <string_view>

struct sqlite3;

namespace tovrinax::database {

inline constexpr std::string_view cjk_grams_tokenizer = "cjk_grams";

// Makes the tokenizer known to `handle`; false when this SQLite has no full-text search.
bool register_cjk_grams_tokenizer(sqlite3* handle);

// Whether a phrase of the index made with the tokenizer finds every text holding `text`: one or
// two characters of well-formed UTF-8, at least one of them CJK, no NUL.
bool cjk_grams_can_find(std::string_view text);

}  // namespace tovrinax::database
