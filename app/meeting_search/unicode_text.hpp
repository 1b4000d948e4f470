// The Unicode text handling of meeting search: texts are UTF-8, but lengths, positions and cuts
// count characters (Unicode scalar values); letter case follows the full Unicode mappings.
#pragma once

#include "records/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::meeting_search {

// Characters of UTF-8 text; a malformed byte reads as U+FFFD.
using tovrinax::decode_utf8;
using tovrinax::encode_utf8;

// The first `count` characters (all of a shorter text), as well-formed UTF-8.
std::string first_chars(std::string_view text, std::size_t count);

// The full lower-case mapping of the whole text (a character may become several; a final capital
// sigma becomes the final small sigma): lowercase_unicode's, under the name search uses; the second
// form for text already decoded into characters.
std::string lowercase(std::string_view text);
std::u32string lowercase(std::u32string_view text);

// Full case folding, the form in which words are indexed and searched: "Schloß" and "SCHLOSS"
// both give "schloss", "ﬁle" gives "file", and every sigma folds to σ. Capital I with dot above
// folds to a plain i (not i and a combining dot), so "İstanbul" is found by "istanbul"; the
// dotless ı stays itself, as the language-neutral rules keep it.
std::u32string fold_case(std::u32string_view text);

// A folded word as the index holds it: without the accents and vowel points of Latin, Greek,
// Cyrillic, Arabic, Hebrew and Syriac letters (canonical decomposition, their marks dropped), with
// the letters ł, đ, ø, ı, ħ, ŧ, ƀ and ƶ as their plain letters; й and ў keep their breve. "zolle"
// finds "Zölle", "lodz" "Łódź", "ελλας" "Ελλάς", "الميزانية" the same word written with its
// vowels. The marks of other writings are vowels and letters, kept (composed again): काम is not
// कम, ประชุม not ประชม, ガス not カス; only the Devanagari nukta, often left off, is dropped (जरूरी
// finds ज़रूरी). The same word typed with its letters decomposed (NFD) gives the same key.
std::u32string match_key(std::u32string_view folded_word);

// A whole text in the form of its words' keys (folded, then match_key): where a search term, a
// key itself, is looked for inside a text rather than among its words.
std::string search_key_text(std::string_view text);

// Where a word of a writing without spaces between words (Thai, Lao, Khmer, Burmese) holds
// several words, by ICU's dictionaries: the character positions inside `word` where one ends and
// the next begins, in order; none for a word of any other writing.
std::vector<std::size_t> word_breaks_within(std::u32string_view word);

// For each position 0..size of `text`, whether cutting there keeps every character as it is seen
// whole (an extended grapheme cluster: a letter with its marks, an emoji with its skin tone or
// joined to others, a flag's two letters).
std::vector<bool> grapheme_boundaries(std::u32string_view text);

// The canonical composition (NFC) of a text.
std::u32string compose(std::u32string_view text);

// The number of UTF-16 code units of `text`: positions as the pages' strings count them.
std::size_t utf16_length(std::u32string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// A mark that takes no room on screen: zero-width space, joiners, direction marks and isolates,
// word joiner, byte order mark, soft hyphen, combining grapheme joiner. Pasted text (from
// right-to-left writing above all) carries them at the ends of names.
bool is_invisible_mark(char32_t c);
std::u32string_view trim_white_space(std::u32string_view text);
// Empty or only white space.
bool is_blank(std::string_view text);

}  // namespace tovrinax::meeting_search
