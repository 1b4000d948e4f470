// Letter case of UTF-8 text by the full Unicode rules (ICU's), for every room that compares texts
// without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tovrinax {

// Lower case by the full Unicode rules, the same in every locale (a capital I with dot above becomes
// two characters, a final capital sigma the final small sigma); malformed bytes read as U+FFFD.
std::string lowercase_unicode(std::string_view text);

// Whether a character is a CJK compatibility ideograph, which canonical composition would write as
// its unified ideograph: the folding keeps it as written (a Korean hanja of a reading of its
// own), so the search's CJK indexes find it as they hold it.
bool is_compatibility_ideograph(char32_t c);

// Whether canonical composition may join `c` to what comes before it or write it otherwise: a
// combining mark, the vowel or final consonant of a Korean syllable written as its letters, a
// Devanagari letter with nukta. What the search folding composes again with the letters before it.
bool composes_with_before(char32_t c);

// The canonical decomposition (NFD) and composition (NFC) of a text, CJK compatibility ideographs
// included.
std::u32string canonical_decomposition(std::u32string_view text);
std::u32string canonical_composition(std::u32string_view text);

// lowercase_unicode's text in canonical composition (NFC), as the search folding composes it: for
// a text looked for in another that either may hold written with its accents apart.
std::string lowercase_composed(std::string_view text);

// How a search folds letter case. Neutral: every letter to its case-folded form (FÜR and für,
// Σ, σ and ς alike), ß and ẞ to "ss", capital I with dot above to a plain i. Turkish (and
// Azerbaijani) also pair the dotted and the dotless i as those languages write them: I folds to
// ı, İ to i. A character whose folding is several characters of another kind (a ligature such
// as ﬁ) stays itself. The folded text is in canonical composition (NFC): a letter written with
// its accents apart (NFD: "cafe\u0301", Vietnamese "Vie\u0323\u0302t", й as и and a breve) folds as
// the letter written whole, Korean written with its letters apart (conjoining jamo) as its
// syllables; CJK compatibility ideographs stay as written.
enum class CaseRules { neutral, turkish };

// One character's folded form appended to `out` (itself folded, in canonical composition): one
// character, or "ss"; a mark or jamo that composes with the end of `out` is composed with it
// there, which may rewrite the last characters of `out`.
void append_search_fold(char32_t c, CaseRules rules, std::u32string& out);

// The folded text; malformed bytes read as U+FFFD.
std::string fold_for_search(std::string_view text, CaseRules rules);

// Whether the folded form of `text` holds `folded_needle` (already folded, not empty).
bool folded_contains(std::string_view text, std::string_view folded_needle, CaseRules rules);

}  // namespace tovrinax
