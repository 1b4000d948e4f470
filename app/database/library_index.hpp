// Structures the program derives from the library to answer quickly at scale, kept beside the
// schema the migrations build: a log of the meetings whose transcript timing changed (so the
// durations are recomputed only for those). Created when the database opens; triggers keep them in
// step with every writer, so no write path has to remember them.
#pragma once

#include "database/sqlite.hpp"

namespace tovrinax::database {

// Creates what is missing, idempotently. Throws DatabaseError.
void prepare_library_indexes(Connection& connection);

}  // namespace tovrinax::database
