// The browser's database connection over SQLite 3, reduced to the calls
// used here: open, run SQL text, table check, transactions and a cache of
// prepared statements keyed by a statement identifier.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

// Identifies one use of a cached statement: a source name and a number.
// The name is copied: the cache may outlive the library that named it.
class StatementID {
 public:
  StatementID(const char* source, int number) : source_(source ? source : ""), number_(number) {}
  bool operator<(const StatementID& other) const {
    if (number_ != other.number_) return number_ < other.number_;
    return source_ < other.source_;
  }

 private:
  std::string source_;
  int number_;
};

#define SQL_FROM_HERE sql::StatementID(__FILE__, __LINE__)

class Connection;

// One prepared statement, shared between the cache and its users.
class StatementRef {
 public:
  StatementRef(Connection* connection, sqlite3_stmt* stmt) : connection_(connection), stmt_(stmt) {}
  ~StatementRef();
  StatementRef(const StatementRef&) = delete;
  StatementRef& operator=(const StatementRef&) = delete;

  bool is_valid() const { return stmt_ != nullptr; }
  sqlite3_stmt* stmt() const { return stmt_; }
  Connection* connection() const { return connection_; }

 private:
  Connection* connection_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Open(const std::string& path);
  bool OpenInMemory();
  void Close();
  bool is_open() const { return db_ != nullptr; }

  // How long a locked database is retried before a call fails (default 0:
  // fail at once).
  void set_busy_timeout_ms(int milliseconds);

  // Runs SQL text that returns no rows; true on success.
  bool Execute(const char* sql);
  bool DoesTableExist(const char* table_name) const;

  bool BeginTransaction();
  bool CommitTransaction();
  void RollbackTransaction();
  bool transaction_open() const { return transaction_open_; }

  // A prepared statement from the cache (reset, bindings cleared), prepared
  // on first use. An invalid reference when the SQL does not compile.
  std::shared_ptr<StatementRef> GetCachedStatement(const StatementID& id, const char* sql);
  // A statement prepared for this use alone.
  std::shared_ptr<StatementRef> GetUniqueStatement(const char* sql);

  // Calls `handler` with `context` every `instructions` steps of SQLite's
  // virtual machine while a statement runs; a handler that returns nonzero
  // interrupts the statement, whose step then fails. A null handler removes
  // it.
  void SetProgressHandler(int instructions, int (*handler)(void*), void* context);

  int GetErrorCode() const;
  const char* GetErrorMessage() const;

  // The SQLite handle, for tests that need to reach below this class.
  sqlite3* db() const { return db_; }

 private:
  void ClearCache();

  sqlite3* db_ = nullptr;
  int busy_timeout_ms_ = 0;
  bool transaction_open_ = false;
  std::mutex cache_lock_;
  std::map<StatementID, std::shared_ptr<StatementRef>> statement_cache_;
};

}  // namespace sql
