#include "sql/connection.h"

#include <sqlite3.h>

namespace sql {

StatementRef::~StatementRef() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Connection::Connection() = default;

Connection::~Connection() { Close(); }

bool Connection::Open(const std::string& path) {
  if (db_ != nullptr) return false;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    Close();
    return false;
  }
  sqlite3_busy_timeout(db_, busy_timeout_ms_);
  return true;
}

bool Connection::OpenInMemory() { return Open(":memory:"); }

void Connection::Close() {
  ClearCache();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  transaction_open_ = false;
}

void Connection::ClearCache() {
  std::lock_guard<std::mutex> guard(cache_lock_);
  statement_cache_.clear();
}

void Connection::set_busy_timeout_ms(int milliseconds) {
  busy_timeout_ms_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

bool Connection::Execute(const char* sql) {
  if (db_ == nullptr || sql == nullptr) return false;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Connection::DoesTableExist(const char* table_name) const {
  if (db_ == nullptr || table_name == nullptr) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type='table' AND name=?", -1,
                         &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  bool found = sqlite3_bind_text(stmt, 1, table_name, -1, SQLITE_TRANSIENT) == SQLITE_OK &&
               sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
}

bool Connection::BeginTransaction() {
  if (transaction_open_) return false;
  transaction_open_ = Execute("BEGIN TRANSACTION");
  return transaction_open_;
}

bool Connection::CommitTransaction() {
  if (!transaction_open_) return false;
  bool committed = Execute("COMMIT");
  // A commit that failed (a reader still holds its lock) leaves the
  // transaction open: the caller decides to roll it back.
  if (committed || sqlite3_get_autocommit(db_)) transaction_open_ = false;
  return committed;
}

void Connection::RollbackTransaction() {
  if (!transaction_open_) return;
  Execute("ROLLBACK");
  transaction_open_ = false;
}

std::shared_ptr<StatementRef> Connection::GetCachedStatement(const StatementID& id, const char* sql) {
  {
    std::lock_guard<std::mutex> guard(cache_lock_);
    auto it = statement_cache_.find(id);
    if (it != statement_cache_.end()) {
      sqlite3_reset(it->second->stmt());
      sqlite3_clear_bindings(it->second->stmt());
      return it->second;
    }
  }
  std::shared_ptr<StatementRef> ref = GetUniqueStatement(sql);
  if (ref->is_valid()) {
    std::lock_guard<std::mutex> guard(cache_lock_);
    statement_cache_[id] = ref;
  }
  return ref;
}

std::shared_ptr<StatementRef> Connection::GetUniqueStatement(const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (db_ == nullptr || sql == nullptr ||
      sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    stmt = nullptr;
  }
  return std::make_shared<StatementRef>(this, stmt);
}

void Connection::SetProgressHandler(int instructions, int (*handler)(void*), void* context) {
  if (db_ != nullptr) sqlite3_progress_handler(db_, handler ? instructions : 0, handler, context);
}

int Connection::GetErrorCode() const { return db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_MISUSE; }

const char* Connection::GetErrorMessage() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "no database";
}

}  // namespace sql
