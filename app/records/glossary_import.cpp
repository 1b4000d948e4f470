/*
 * Turns pasted glossary text into term entries. glossary_import_lines hands each line that is not
 * a comment to parse_glossary_import_line, which cuts it into fields and then cuts the second
 * field into misheard forms with the same splitter. The pieces are views into the line until they
 * are copied into the entry.
 */
#include "records/glossary_import.hpp"

#include "records/text_basics.hpp"
#include "records/text_lines.hpp"

namespace tovrinax {
namespace {

constexpr std::string_view field_separators[] = {"|", "｜"};
constexpr std::string_view misheard_separators[] = {",", "，", "、", ";", "；", "/"};
constexpr std::string_view bullets[] = {"*", "-", "•"};

// Pieces between any of the separators, each trimmed; empty pieces keep their place.
std::vector<std::string_view> split_trimmed(std::string_view text, std::span<const std::string_view> separators) {
  // There is one piece more than there are separators, so the result is never empty and the caller
  // may read pieces[0] unchecked. "a||b" gives "a", "" and "b".
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t separator_size = 0;
    for (std::string_view separator : separators) {
      if (text.substr(at).starts_with(separator)) separator_size = separator.size();
    }
    if (separator_size == 0) {
      // Stepping by single bytes is enough, as a UTF-8 separator cannot match in the middle of
      // another character.
      ++at;
      continue;
    }
    pieces.push_back(trim_whitespace(text.substr(start, at - start)));
    at += separator_size;
    start = at;
  }
  pieces.push_back(trim_whitespace(text.substr(start)));
  return pieces;
}

// Drops leading list bullets, also when spaces stand between them ("• - name"), so that a term
// made of bullets and spaces only is empty.
std::string_view without_bullets(std::string_view text) {
  // Runs until a pass removes nothing. "• - * " becomes "- *", then "*", then empty; a single pass
  // would leave "- *" as a term.
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view bullet : bullets) {
      if (text.starts_with(bullet)) {
        text.remove_prefix(bullet.size());
        removed = true;
      }
    }
    text = trim_whitespace(text);
  }
  return text;
}

}  // namespace

std::optional<TermInput> parse_glossary_import_line(std::string_view line, GlossaryCategoryReader read_category) {
  auto pieces = split_trimmed(line, field_separators);
  TermInput entry;
  entry.term = without_bullets(pieces[0]);
  if (entry.term.empty()) return std::nullopt;
  if (pieces.size() >= 2) {
    for (std::string_view form : split_trimmed(pieces[1], misheard_separators)) {
      if (!form.empty()) entry.misheard.emplace_back(form);
    }
  }
  // A missing third field leaves the category at its default, `other`; an empty one is still given
  // to the reader.
  if (pieces.size() >= 3) entry.category = read_category(pieces[2]);
  if (pieces.size() >= 4) entry.note = pieces[3];
  return entry;
}

std::vector<TermInput> glossary_import_lines(std::string_view text, GlossaryCategoryReader read_category) {
  std::vector<TermInput> entries;
  LineCursor lines{text};
  while (auto line = first_nonempty_line(lines)) {
    if (line->starts_with('#')) continue;
    if (auto entry = parse_glossary_import_line(*line, read_category)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tovrinax
