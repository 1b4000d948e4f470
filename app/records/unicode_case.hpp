// Letter case of UTF-8 text by the full Unicode rules (ICU's), for every room that compares texts
// without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// Lower case by the full Unicode rules, the same in every locale (a capital I with dot above becomes
// two characters, a final capital sigma the final small sigma); malformed bytes read as U+FFFD.
std::string lowercase_unicode(std::string_view text);

// How a search folds letter case. Neutral: every letter to its case-folded form (FÜR and für,
// Σ, σ and ς alike), ß and ẞ to "ss", capital I with dot above to a plain i. Turkish (and
// Azerbaijani) also pair the dotted and the dotless i as those languages write them: I folds to
// ı, İ to i. A character whose folding is several characters of another kind (a ligature such
// as ﬁ) stays itself. Korean written with its letters apart (conjoining jamo) folds to its
// syllables, as written whole.
enum class CaseRules { neutral, turkish };

// One character's folded form appended to `out` (one character, or "ss"); a jamo that makes a
// syllable with the last character of `out` joins it there.
void append_search_fold(char32_t c, CaseRules rules, std::u32string& out);

// The folded text; malformed bytes read as U+FFFD.
std::string fold_for_search(std::string_view text, CaseRules rules);

// Whether the folded form of `text` holds `folded_needle` (already folded, not empty).
bool folded_contains(std::string_view text, std::string_view folded_needle, CaseRules rules);

// `text` with its Hangul syllables written as their letters (conjoining jamo), the form the
// folding joins back; empty when it has none.
std::string hangul_letters(std::string_view text);

}  // namespace tovrinax
