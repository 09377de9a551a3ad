// A use of a prepared statement: bind values by 0-based index, step or run,
// read columns by 0-based index, reset for new bindings. Destroying the
// statement resets it, so a cached statement holds no lock afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sql/connection.h"

namespace sql {

class Statement {
 public:
  Statement();
  explicit Statement(std::shared_ptr<StatementRef> ref);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void Assign(std::shared_ptr<StatementRef> ref);
  bool is_valid() const { return ref_ != nullptr && ref_->is_valid(); }

  // Runs a statement that returns no rows; true when it completed.
  bool Run();
  // Steps to the next row; true while a row is available.
  bool Step();
  // Makes the statement ready to run again; clears the bindings on request.
  void Reset(bool clear_bound_args = true);
  // False once a bind, step or run has failed since the last reset.
  bool Succeeded() const { return succeeded_; }

  bool BindNull(int col);
  bool BindInt(int col, int value);
  bool BindInt64(int col, int64_t value);
  bool BindString(int col, const std::string& value);

  int ColumnCount() const;
  int ColumnInt(int col) const;
  int64_t ColumnInt64(int col) const;
  std::string ColumnString(int col) const;

 private:
  void Check(int sqlite_result);

  std::shared_ptr<StatementRef> ref_;
  bool succeeded_ = true;
};

}  // namespace sql
