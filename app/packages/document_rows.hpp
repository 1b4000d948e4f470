// Reading a package document row by row without holding it: the JSON text is followed as it is
// read, each row object of the places a caller names is built alone and handed on, and everything
// else (a table the import does not know, a key that is no column here) is passed over unread, so
// memory follows one row, not the document. The same strict rules as for a whole document hold
// for what is kept: no key twice in one object, nesting at most 128 deep; and a row is refused past
// a byte budget. Depends on the JSON library only, so the fuzzing target compiles it on its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::packages {

// The most bytes (texts and numbers as written) one row may keep, and one value of a column that
// is an object or an array: what an import holds in memory at once, whatever the package.
struct RowBudget {
  std::uint64_t row = 64ull << 20;
  std::uint64_t value = 16ull << 20;
};

// What is at a place of the document, named by the keys from its top ({"tables", "transcripts"}).
struct RowPlace {
  enum class Kind {
    skip,     // passed over unread
    descend,  // an object holding further places
    rows,     // an array whose objects are rows of `table`
    row,      // an object that is itself a row of `table`
  };
  Kind kind = Kind::skip;
  std::string table;
  // The keys a row keeps (a row's other keys are passed over); none: every key.
  const std::vector<std::string>* columns = nullptr;
  // Nothing after this place is wanted: the read ends once its rows are read, and the rest of the
  // document is not looked at (a document read before in whole, so known to be sound).
  bool last = false;
};
using PlaceOf = std::function<RowPlace(const std::vector<std::string>& keys)>;
// Gets each finished row; may take it (move from it). May throw to stop the read.
using RowSink = std::function<void(const std::string& table, nlohmann::json& row)>;

// Why a document was refused: `too_large` when a row or a value passed its budget, otherwise the
// text says what is wrong with the JSON.
struct DocumentError {
  bool too_large = false;
  std::string text;
};

// Reads one document from `input` to its end. None when it was read whole.
std::optional<DocumentError> read_document_rows(std::istream& input, const PlaceOf& place, const RowSink& sink,
                                               RowBudget budget = {});

// The places of a meeting document: the arrays of "tables" by table name, each row keeping the
// keys `columns` answers for its table (none: the table is passed over). With `last_table`, the
// read ends after that table's rows.
PlaceOf meeting_document_places(std::function<const std::vector<std::string>*(std::string_view table)> columns,
                                std::string_view last_table = {});

}  // namespace tovrinax::packages
