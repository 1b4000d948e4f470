// Glossary entries as the pages see them: a project's correct spellings of names and terms with
// the ways speech recognition mishears them.
#pragma once

#include "records/record.hpp"

namespace tovrinax {

enum class Category { person, company, product, term, other };
constexpr std::array<std::string_view, 5> variant_names(std::type_identity<Category>) {
  return {"person", "company", "product", "term", "other"};
}

// English and Traditional Chinese words for a category, trimmed and compared in lower case;
// anything else, the empty text included, is `other`.
Category parse_glossary_category(std::string_view text);

struct GlossaryTerm {
  std::string id;
  std::string project_id;
  std::string term;
  std::vector<std::string> misheard;
  Category category = Category::other;
  std::string note;
  bool pinned = false;
  std::string source;  // "manual", "suggested", "edit" or "csv"
  std::string created_at;
  std::string updated_at;
};

constexpr auto record_layout(std::type_identity<GlossaryTerm>) {
  using G = GlossaryTerm;
  return record<G>("GlossaryTerm", field<&G::id>("id"), field<&G::project_id>("projectId"),
                   field<&G::term>("term"), field<&G::misheard>("misheard"), field<&G::category>("category"),
                   field<&G::note>("note"), field<&G::pinned>("pinned"), field<&G::source>("source"),
                   field<&G::created_at>("createdAt"), field<&G::updated_at>("updatedAt"));
}

// An entry as typed, pasted, imported or suggested, before it is stored.
struct TermInput {
  std::string term;
  std::vector<std::string> misheard;
  Category category = Category::other;
  std::string note;
  bool pinned = false;
};

constexpr auto record_layout(std::type_identity<TermInput>) {
  using T = TermInput;
  return record<T>("TermInput", field<&T::term>("term").defaulted(), field<&T::misheard>("misheard").defaulted(),
                   field<&T::category>("category").defaulted(), field<&T::note>("note").defaulted(),
                   field<&T::pinned>("pinned").defaulted());
}

}  // namespace tovrinax
