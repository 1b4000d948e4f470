// Another connection's write at the worst moment for a write that reads first: after everything a
// connection of the pool has read, just before its first write statement runs. SQLite's statement
// trace on that connection gives the moment; the program's code is left as it is. A write that
// already holds the library's write lock keeps the other one out; that one is then made after,
// as a writer waiting for the lock would make it.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <string>
#include <string_view>

namespace tovrinax::testing {

class WriteBetweenReadAndWrite {
 public:
  // Watches the connection the pool hands out next (the one it was given back last).
  WriteBetweenReadAndWrite(database::ConnectionPool& pool, std::string other_write)
      : other_(database::Connection::open(pool.path(), {.busy_timeout = std::chrono::milliseconds(0)})),
        other_write_(std::move(other_write)) {
    auto connection = pool.acquire();
    watched_ = connection->handle();
    sqlite3_trace_v2(watched_, SQLITE_TRACE_STMT, &WriteBetweenReadAndWrite::on_statement, this);
  }
  ~WriteBetweenReadAndWrite() { sqlite3_trace_v2(watched_, 0, nullptr, nullptr); }
  WriteBetweenReadAndWrite(const WriteBetweenReadAndWrite&) = delete;
  WriteBetweenReadAndWrite& operator=(const WriteBetweenReadAndWrite&) = delete;

  // Whether the watched connection came to a write at all (else it was not the one used).
  bool came() const { return came_; }
  // The other write, when it was kept out: made now.
  void finish() {
    if (kept_out_) other_.execute_script(other_write_);
    kept_out_ = false;
  }
  const std::string& failure() const { return failure_; }

 private:
  static bool is_write(std::string_view sql) {
    auto start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    std::string word;
    for (auto c : sql.substr(start, 7)) word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (std::string_view verb : {"INSERT", "UPDATE", "DELETE", "REPLACE"})
      if (word.starts_with(verb)) return true;
    return false;
  }

  static int on_statement(unsigned, void* self_pointer, void*, void* text) {
    auto& self = *static_cast<WriteBetweenReadAndWrite*>(self_pointer);
    if (self.came_ || !text || !is_write(static_cast<const char*>(text))) return 0;
    self.came_ = true;
    try {
      self.other_.execute_script(self.other_write_);
    } catch (const database::DatabaseError& error) {
      if (error.is_busy()) self.kept_out_ = true;
      else self.failure_ = error.what();
    }
    return 0;
  }

  database::Connection other_;
  std::string other_write_;
  sqlite3* watched_ = nullptr;
  bool came_ = false;
  bool kept_out_ = false;
  std::string failure_;
};

}  // namespace tovrinax::testing
