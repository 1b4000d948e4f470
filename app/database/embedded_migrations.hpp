// The migration files as compiled in: generated at build time from migrations/*.sql, the file
// name giving the version and the description ("20250916100000_initial_schema.sql").
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovrinax::database {

struct EmbeddedMigration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;  // the file's exact bytes
  std::array<std::uint8_t, 48> checksum;  // their SHA-384
};

// In file-name order, which is version order (versions have the same number of digits).
std::span<const EmbeddedMigration> embedded_migrations();

}  // namespace tovrinax::database
