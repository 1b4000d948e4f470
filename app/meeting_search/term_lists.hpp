// The term lists of the search index: for each term that many chunks hold, its posting list
// (postings.hpp: every chunk that holds it, with a bound on its weight there), from which the
// ranked search proves which chunks are the best without scoring every chunk of a common word.
// Derived data, made from the index in the background and made again once enough chunks have
// come or gone (those gone since are noted, those come since are read from the index).
#pragma once

#include "meeting_search/ranked_query.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::meeting_search {

struct TermListTuning {
  // A term held by more chunks than the search scores in full gets a list.
  std::size_t common_after = default_search_tuning.rare_postings;
  std::size_t remake_after = 5000;  // chunks added or gone since the lists were made
};
inline constexpr TermListTuning default_list_tuning{};

// Whether the lists should be made: none yet while a term can be common, or enough chunks came
// or went since.
std::expected<bool, std::string> term_lists_due(database::ConnectionPool& pool,
                                                const TermListTuning& tuning = default_list_tuning);

struct TermListsMade {
  std::size_t terms = 0;   // common terms listed
  std::int64_t chunks = 0;  // chunks of the index then
};

// Makes every list from the index as it stands, a term at a time in small write transactions
// beside the index's other writers; a search meanwhile reads each term's older or newer list.
// Stops early when asked: the lists written stay valid, and the lists are due again.
std::expected<TermListsMade, std::string> make_term_lists(database::ConnectionPool& pool, std::stop_token stop,
                                                          const TermListTuning& tuning = default_list_tuning);

}  // namespace tovrinax::meeting_search
