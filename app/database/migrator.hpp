// The schema migrations compiled into the program, and the runner that brings a database file up
// to date with them: each migration applied once, in version order, inside its own transaction,
// and refused when its text changed since it was applied.
#pragma once

#include "database/sqlite/pool.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

using Checksum = std::array<std::uint8_t, 48>;

// SHA-384 of the bytes of `text`.
Checksum sha384(std::string_view text);

struct Migration {
  std::int64_t version;
  std::string description;
  std::string sql;  // one script, LF line ends
  Checksum checksum;
};

// A migration with the checksum of its exact SQL text.
Migration make_migration(std::int64_t version, std::string description, std::string sql);

// The program's migrations, in ascending version order; built once from the embedded SQL files.
const std::vector<Migration>& migrations();

// Whether `stored` is the checksum of `sql` written with other line endings: the SHA-384 of the
// text with every CR LF made LF, or of that text with every LF made CR LF. Only 48 bytes can match.
bool migration_checksum_lf(std::string_view sql, std::span<const std::uint8_t> stored);

// Rewrites stored checksums that differ from the list's only by line endings. Never fails: its
// problems are logged, and a row it cannot mend is left for the runner to refuse.
void repair_migration_checksums(ConnectionPool& pool, std::span<const Migration> list);

// Applies, on one connection, every migration of `list` the file does not have yet. Throws
// DatabaseError (ErrorKind::migrate) with the text callers report.
void run_migrations(ConnectionPool& pool, std::span<const Migration> list);

}  // namespace tovrinax::database
