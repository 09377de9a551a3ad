#include "sql/statement.h"

#include <sqlite3.h>

namespace sql {

Statement::Statement() = default;

Statement::Statement(std::shared_ptr<StatementRef> ref) : ref_(std::move(ref)) {}

Statement::~Statement() { Reset(true); }

void Statement::Assign(std::shared_ptr<StatementRef> ref) {
  Reset(true);
  ref_ = std::move(ref);
}

void Statement::Check(int sqlite_result) {
  if (sqlite_result != SQLITE_OK && sqlite_result != SQLITE_ROW && sqlite_result != SQLITE_DONE) {
    succeeded_ = false;
  }
}

bool Statement::Run() {
  if (!is_valid()) return false;
  int result = sqlite3_step(ref_->stmt());
  Check(result);
  return result == SQLITE_DONE;
}

bool Statement::Step() {
  if (!is_valid()) return false;
  int result = sqlite3_step(ref_->stmt());
  Check(result);
  return result == SQLITE_ROW;
}

void Statement::Reset(bool clear_bound_args) {
  if (is_valid()) {
    sqlite3_reset(ref_->stmt());
    if (clear_bound_args) sqlite3_clear_bindings(ref_->stmt());
  }
  succeeded_ = true;
}

bool Statement::BindNull(int col) {
  if (!is_valid()) return false;
  int result = sqlite3_bind_null(ref_->stmt(), col + 1);
  Check(result);
  return result == SQLITE_OK;
}

bool Statement::BindInt(int col, int value) {
  if (!is_valid()) return false;
  int result = sqlite3_bind_int(ref_->stmt(), col + 1, value);
  Check(result);
  return result == SQLITE_OK;
}

bool Statement::BindInt64(int col, int64_t value) {
  if (!is_valid()) return false;
  int result = sqlite3_bind_int64(ref_->stmt(), col + 1, value);
  Check(result);
  return result == SQLITE_OK;
}

bool Statement::BindString(int col, const std::string& value) {
  if (!is_valid() || value.size() > 0x7FFFFFFFu) return false;
  int result = sqlite3_bind_text(ref_->stmt(), col + 1, value.data(), static_cast<int>(value.size()),
                                 SQLITE_TRANSIENT);
  Check(result);
  return result == SQLITE_OK;
}

int Statement::ColumnCount() const { return is_valid() ? sqlite3_column_count(ref_->stmt()) : 0; }

int Statement::ColumnInt(int col) const {
  return is_valid() ? sqlite3_column_int(ref_->stmt(), col) : 0;
}

int64_t Statement::ColumnInt64(int col) const {
  return is_valid() ? sqlite3_column_int64(ref_->stmt(), col) : 0;
}

std::string Statement::ColumnString(int col) const {
  if (!is_valid()) return std::string();
  const unsigned char* text = sqlite3_column_text(ref_->stmt(), col);
  int length = sqlite3_column_bytes(ref_->stmt(), col);
  if (text == nullptr || length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

}  // namespace sql
