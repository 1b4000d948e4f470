#include "database/migrator.hpp"

#include "core/log.hpp"
#include "database/embedded_migrations.hpp"
#include "database/manager_log.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>

namespace tovrinax::database {

Checksum sha384(std::string_view text) {
  Checksum digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha384(), nullptr) != 1 || size != digest.size()) {
    throw std::runtime_error("SHA-384 is not available");
  }
  return digest;
}

Migration make_migration(std::int64_t version, std::string description, std::string sql) {
  auto checksum = sha384(sql);
  return Migration{version, std::move(description), std::move(sql), checksum};
}

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = [] {
    std::vector<Migration> built;
    for (const auto& embedded : embedded_migrations()) {
      built.push_back(Migration{embedded.version, std::string(embedded.description), std::string(embedded.sql),
                                embedded.checksum});
    }
    return built;
  }();
  return list;
}

bool migration_checksum_lf(std::string_view sql, std::span<const std::uint8_t> stored) {
  if (stored.size() != Checksum{}.size()) return false;
  std::string lf;
  lf.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') continue;
    lf.push_back(sql[i]);
  }
  std::string crlf;
  crlf.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  auto matches = [&](const Checksum& digest) { return std::ranges::equal(digest, stored); };
  return matches(sha384(lf)) || matches(sha384(crlf));
}

namespace {

constexpr std::string_view create_bookkeeping_table = R"(CREATE TABLE IF NOT EXISTS _schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))";

DatabaseError migrate_error(const std::string& text) { return DatabaseError(ErrorKind::migrate, text); }

DatabaseError modified_error(std::int64_t version) {
  return migrate_error(fmt::format("migration {} was previously applied but has been modified", version));
}

// Applies one migration and records it; the bookkeeping row is written in the same transaction,
// so a failed script leaves neither its statements nor a row behind. The write lock is taken
// before the bookkeeping is read again, so when two openings of one file run at the same time
// (a page reload while the first run creates the database) each script still runs once: the
// later runner finds the row and skips it.
void apply(Connection& connection, const Migration& migration) {
  auto start = std::chrono::steady_clock::now();
  {
    Transaction transaction(connection, Transaction::Begin::immediate);
    {
      auto done = connection.query("SELECT checksum FROM _schema_migrations WHERE version = ?1", migration.version);
      if (done.step()) {
        if (!std::ranges::equal(done.get<Blob>(0), migration.checksum)) throw modified_error(migration.version);
        return;
      }
    }
    try {
      connection.execute_script(migration.sql);
    } catch (const DatabaseError& error) {
      throw migrate_error(fmt::format("while executing migration {}: {}", migration.version, error.what()));
    }
    connection.execute(
        "INSERT INTO _schema_migrations ( version, description, success, checksum, execution_time ) "
        "VALUES ( ?1, ?2, TRUE, ?3, -1 )",
        migration.version, migration.description, migration.checksum);
    transaction.commit();
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  connection.execute("UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2",
                     static_cast<std::int64_t>(elapsed.count()), migration.version);
}

void run_migrations_on(Connection& connection, std::span<const Migration> list) {
  connection.execute_script(create_bookkeeping_table);
  {
    auto partial = connection.query("SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
    if (partial.step()) {
      throw migrate_error(
          fmt::format("migration {} is partially applied; fix and remove row from `_schema_migrations` table",
                      partial.get<std::int64_t>(0)));
    }
  }
  std::map<std::int64_t, Blob> applied;
  {
    auto rows = connection.query("SELECT version, checksum FROM _schema_migrations ORDER BY version");
    while (rows.step()) applied.emplace(rows.get<std::int64_t>(0), rows.get<Blob>(1));
  }
  std::vector<const Migration*> ordered;
  for (const auto& migration : list) ordered.push_back(&migration);
  std::ranges::stable_sort(ordered, {}, &Migration::version);
  for (const Migration* migration : ordered) {
    auto row = applied.find(migration->version);
    if (row == applied.end()) {
      apply(connection, *migration);
    } else if (!std::ranges::equal(row->second, migration->checksum)) {
      throw modified_error(migration->version);
    }
  }
}

}  // namespace

void run_migrations(ConnectionPool& pool, std::span<const Migration> list) {
  try {
    auto connection = pool.acquire();
    run_migrations_on(*connection, list);
  } catch (const DatabaseError& error) {
    if (error.kind() == ErrorKind::migrate) throw;
    throw migrate_error(fmt::format("while executing migrations: {}", error.what()));
  }
}

void repair_migration_checksums(ConnectionPool& pool, std::span<const Migration> list) {
  try {
    auto connection = pool.acquire();
    auto found = connection->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_schema_migrations'");
    if (!found.step()) return;
  } catch (const DatabaseError&) {
    return;  // the runner meets the same problem and reports it
  }
  std::vector<std::pair<std::int64_t, Blob>> rows;
  try {
    auto connection = pool.acquire();
    auto query = connection->query("SELECT version, checksum FROM _schema_migrations");
    while (query.step()) rows.emplace_back(query.get<std::int64_t>(0), query.get<Blob>(1));
  } catch (const DatabaseError& error) {
    LOG_WARN(manager_log_target, "migration checksum check skipped: {}", error.what());
    return;
  }
  for (const auto& migration : list) {
    auto row = std::ranges::find(rows, migration.version, &std::pair<std::int64_t, Blob>::first);
    if (row == rows.end() || std::ranges::equal(row->second, migration.checksum)) continue;
    if (!migration_checksum_lf(migration.sql, row->second)) continue;
    try {
      auto connection = pool.acquire();
      connection->execute("UPDATE _schema_migrations SET checksum = ? WHERE version = ?", migration.checksum,
                          migration.version);
      LOG_INFO(manager_log_target, "migration {}: checksum updated (line endings only)", migration.version);
    } catch (const DatabaseError& error) {
      LOG_WARN(manager_log_target, "migration {}: could not update checksum: {}", migration.version, error.what());
    }
  }
}

}  // namespace tovrinax::database
