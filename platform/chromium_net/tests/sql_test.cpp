#include "sql/connection.h"
#include "sql/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

TEST(SqlTest, ExecuteTableCheckAndCachedStatements) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  EXPECT_FALSE(db.DoesTableExist("t"));
  ASSERT_TRUE(db.Execute("CREATE TABLE t (a TEXT, b INTEGER)"));
  EXPECT_TRUE(db.DoesTableExist("t"));
  EXPECT_FALSE(db.Execute("NOT SQL"));

  {
    sql::Statement insert(db.GetCachedStatement(sql::StatementID("SqlTest", 1),
                                                "INSERT INTO t (a, b) VALUES (?, ?)"));
    ASSERT_TRUE(insert.is_valid());
    ASSERT_TRUE(insert.BindString(0, std::string("x\0y", 3)));
    ASSERT_TRUE(insert.BindInt64(1, 1LL << 40));
    ASSERT_TRUE(insert.Run());
  }
  sql::Statement select(db.GetCachedStatement(sql::StatementID("SqlTest", 2), "SELECT * FROM t"));
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(std::string("x\0y", 3), select.ColumnString(0));
  EXPECT_EQ(1LL << 40, select.ColumnInt64(1));
  EXPECT_FALSE(select.Step());

  sql::Statement broken(db.GetCachedStatement(sql::StatementID("SqlTest", 3), "SELECT nope FROM"));
  EXPECT_FALSE(broken.is_valid());
  EXPECT_FALSE(broken.Run());
}

// A failed step leaves the statement unusable for new bindings until it is
// reset: callers depend on Reset to recover.
TEST(SqlTest, FailedStepNeedsResetBeforeBinding) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  ASSERT_TRUE(db.Execute("CREATE TABLE t (a INTEGER UNIQUE)"));
  sql::Statement insert(db.GetUniqueStatement("INSERT INTO t (a) VALUES (?)"));
  ASSERT_TRUE(insert.BindInt(0, 1));
  ASSERT_TRUE(insert.Run());
  insert.Reset();
  ASSERT_TRUE(insert.BindInt(0, 1));
  EXPECT_FALSE(insert.Run());  // duplicate
  EXPECT_FALSE(insert.BindInt(0, 2));
  insert.Reset();
  EXPECT_TRUE(insert.BindInt(0, 2));
  EXPECT_TRUE(insert.Run());
}

TEST(SqlTest, TransactionsCommitAndRollBack) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  ASSERT_TRUE(db.Execute("CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(db.BeginTransaction());
  EXPECT_FALSE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1)"));
  db.RollbackTransaction();
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(db.CommitTransaction());
  EXPECT_FALSE(db.CommitTransaction());
  sql::Statement count(db.GetUniqueStatement("SELECT a FROM t"));
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(2, count.ColumnInt(0));
  EXPECT_FALSE(count.Step());
}

}  // namespace
