/*
 * Drives DBAccessHelper against an in-memory SQLite database and checks both its return values and
 * what ends up in the dns_hosts_prio table. The fixture owns the connection and the message loop,
 * and each case builds helpers on them. Rows go in through StoreStart, StoreNext and StoreComplete
 * and come back through FetchStart, FetchNext and FetchComplete; direct SQL on the same connection
 * prepares rows or states the helper has to cope with.
 */
#include "db_access_helper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "sql/connection.h"
#include "sql/statement.h"

namespace {

// SQLite keeps the text of the CREATE statement in sqlite_master, so the tests compare this string
// exactly, down to the missing blank after "TEXT,".
const char kSchema[] =
    "CREATE TABLE dns_hosts_prio (hostname TEXT,lastaccesstime INTEGER, lasthittime INTEGER, "
    "hit_count INTEGER)";

class DbAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.OpenInMemory()); }

  // Runs one whole fetch. FetchStart is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value, and FetchComplete must follow, since a fetch left open makes
  // the next FetchStart fail.
  std::vector<HostStatRecord> Fetch(DBAccessHelper& helper) {
    std::vector<HostStatRecord> rows;
    EXPECT_TRUE(helper.FetchStart());
    HostStatRecord record;
    while (helper.FetchNext(&record)) rows.push_back(record);
    helper.FetchComplete();
    return rows;
  }
  std::vector<std::string> Names(DBAccessHelper& helper) {
    std::vector<std::string> names;
    for (const HostStatRecord& r : Fetch(helper)) names.push_back(r.hostname);
    return names;
  }
  std::string StoredSchema() {
    sql::Statement s(db_.GetUniqueStatement(
        "SELECT sql FROM sqlite_master WHERE type='table' AND name='dns_hosts_prio'"));
    return s.Step() ? s.ColumnString(0) : std::string("<none>");
  }

  // Helpers are locals of the test bodies, so they are destroyed before this connection and can
  // still use it in their destructors.
  sql::Connection db_;
  MessageLoop loop_;
};

TEST_F(DbAccessTest, ConstructorCreatesTheTableWithItsExactSchema) {
  EXPECT_FALSE(db_.DoesTableExist("dns_hosts_prio"));
  DBAccessHelper helper(&db_, &loop_);
  EXPECT_TRUE(helper.TableExists());
  EXPECT_EQ(kSchema, StoredSchema());
}

TEST_F(DbAccessTest, ConstructorKeepsAnExistingTable) {
  ASSERT_TRUE(db_.Execute(kSchema));
  ASSERT_TRUE(db_.Execute("INSERT INTO dns_hosts_prio VALUES ('kept.example', 1, 2, 3)"));
  DBAccessHelper helper(&db_, &loop_);
  EXPECT_EQ(std::vector<std::string>{"kept.example"}, Names(helper));
}

TEST_F(DbAccessTest, WithoutConnectionEverythingIsANoOp) {
  DBAccessHelper helper(nullptr, &loop_);
  HostStatRecord record("x");
  EXPECT_FALSE(helper.InitTable());
  EXPECT_FALSE(helper.TableExists());
  EXPECT_FALSE(helper.DeleteTable());
  EXPECT_FALSE(helper.FetchStart());
  EXPECT_FALSE(helper.FetchNext(&record));
  helper.FetchComplete();
  EXPECT_FALSE(helper.StoreStart());
  EXPECT_FALSE(helper.StoreNext(record));
  EXPECT_FALSE(helper.StoreComplete());
}

TEST_F(DbAccessTest, StoreThenFetchRoundTripsEveryField) {
  DBAccessHelper helper(&db_, &loop_);
  // Edge values: an empty name, the int64 and int32 limits, and a name with a quote and SQL in it,
  // which comes back intact only if it is handled as data and not pasted into the statement.
  const HostStatRecord rows[] = {
      HostStatRecord("a.example", 13000000000000000LL, 12999999999000000LL, 7, 0),
      HostStatRecord("", -5, INT64_MIN, 0, 0),
      HostStatRecord("x'); DROP TABLE dns_hosts_prio; --", INT64_MAX, 0, INT32_MAX, 0),
  };
  ASSERT_TRUE(helper.StoreStart());
  for (const HostStatRecord& r : rows) EXPECT_TRUE(helper.StoreNext(r));
  ASSERT_TRUE(helper.StoreComplete());
  std::vector<HostStatRecord> back = Fetch(helper);
  ASSERT_EQ(3u, back.size());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].hostname, back[i].hostname);
    EXPECT_EQ(rows[i].lastaccesstime, back[i].lastaccesstime);
    EXPECT_EQ(rows[i].lasthittime, back[i].lasthittime);
    EXPECT_EQ(rows[i].hit_count, back[i].hit_count);
    // The table has no column for loaded: it goes in as 0 here, and a fetched record carries 1.
    EXPECT_EQ(1, back[i].loaded);
  }
  EXPECT_EQ(kSchema, StoredSchema());
}

TEST_F(DbAccessTest, OddRowsAreReadWithinRange) {
  ASSERT_TRUE(db_.Execute(kSchema));
  // INTEGER columns in SQLite still accept other types. 'text' reads as 0, 2.5 is cut to 2, and
  // 99999999999 lies beyond int32, so the hit count is clamped to 2147483647 and its negative to
  // INT32_MIN.
  ASSERT_TRUE(db_.Execute(
      "INSERT INTO dns_hosts_prio VALUES (NULL, 'text', 2.5, 99999999999), "
      "(X'610062', NULL, NULL, -99999999999)"));
  DBAccessHelper helper(&db_, &loop_);
  std::vector<HostStatRecord> rows = Fetch(helper);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("", rows[0].hostname);
  EXPECT_EQ(0, rows[0].lastaccesstime);
  EXPECT_EQ(2, rows[0].lasthittime);
  EXPECT_EQ(INT32_MAX, rows[0].hit_count);
  // The explicit length 3 is needed because a string built from the bare literal would end at the
  // zero byte.
  EXPECT_EQ(std::string("a\0b", 3), rows[1].hostname);
  EXPECT_EQ(INT32_MIN, rows[1].hit_count);
}

TEST_F(DbAccessTest, FetchStartTwiceFails) {
  DBAccessHelper helper(&db_, &loop_);
  EXPECT_TRUE(helper.FetchStart());
  EXPECT_FALSE(helper.FetchStart());
  helper.FetchComplete();
  EXPECT_TRUE(helper.FetchStart());
  helper.FetchComplete();
}

TEST_F(DbAccessTest, StoreStartWhileStoringDropsNothing) {
  DBAccessHelper helper(&db_, &loop_);
  ASSERT_TRUE(helper.StoreStart());
  ASSERT_TRUE(helper.StoreNext(HostStatRecord("a.example", 1, 1, 1, 0)));
  // The refusal leaves the running store alone: a.example from before it and b.example from after
  // it are both committed.
  EXPECT_FALSE(helper.StoreStart());
  ASSERT_TRUE(helper.StoreNext(HostStatRecord("b.example", 1, 1, 1, 0)));
  ASSERT_TRUE(helper.StoreComplete());
  EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}), Names(helper));
  EXPECT_FALSE(helper.StoreComplete());  // nothing running any more
}

// An insert that fails inside the store loses that row alone.
TEST_F(DbAccessTest, FailedInsertLosesOnlyThatRow) {
  DBAccessHelper helper(&db_, &loop_);
  ASSERT_TRUE(helper.StoreStart());
  // RAISE(ABORT) undoes just the failing INSERT and keeps the transaction open, so the rows before
  // and after it can still be committed.
  ASSERT_TRUE(db_.Execute(
      "CREATE TEMP TRIGGER reject_bad BEFORE INSERT ON main.dns_hosts_prio "
      "WHEN NEW.hostname = 'bad.example' BEGIN SELECT RAISE(ABORT, 'rejected'); END"));
  EXPECT_TRUE(helper.StoreNext(HostStatRecord("a.example", 1, 1, 1, 0)));
  EXPECT_FALSE(helper.StoreNext(HostStatRecord("bad.example", 1, 1, 1, 0)));
  EXPECT_TRUE(helper.StoreNext(HostStatRecord("c.example", 1, 1, 1, 0)));
  EXPECT_TRUE(helper.StoreNext(HostStatRecord("d.example", 1, 1, 1, 0)));
  ASSERT_TRUE(helper.StoreComplete());
  EXPECT_EQ((std::vector<std::string>{"a.example", "c.example", "d.example"}), Names(helper));
}

TEST_F(DbAccessTest, StoreRefusesToRunInsideAnotherTransaction) {
  DBAccessHelper helper(&db_, &loop_);
  // Inserted before the transaction begins, so the rollback below does not take it away.
  ASSERT_TRUE(db_.Execute("INSERT INTO dns_hosts_prio VALUES ('kept.example', 1, 1, 1)"));
  ASSERT_TRUE(db_.BeginTransaction());
  EXPECT_FALSE(helper.StoreStart());
  db_.RollbackTransaction();
  EXPECT_EQ(std::vector<std::string>{"kept.example"}, Names(helper));
}

TEST_F(DbAccessTest, AbandonedStoreIsRolledBack) {
  ASSERT_TRUE(db_.Execute(kSchema));
  ASSERT_TRUE(db_.Execute("INSERT INTO dns_hosts_prio VALUES ('kept.example', 1, 1, 1)"));
  {
    // The inner block destroys this helper without StoreComplete; its destructor has to end the
    // transaction, or new.example would stay pending on the shared connection.
    DBAccessHelper helper(&db_, &loop_);
    ASSERT_TRUE(helper.StoreStart());
    ASSERT_TRUE(helper.StoreNext(HostStatRecord("new.example", 1, 1, 1, 0)));
  }
  EXPECT_FALSE(db_.transaction_open());
  DBAccessHelper helper(&db_, &loop_);
  EXPECT_EQ(std::vector<std::string>{"kept.example"}, Names(helper));
}

TEST_F(DbAccessTest, DeleteAndInitTable) {
  DBAccessHelper helper(&db_, &loop_);
  EXPECT_FALSE(helper.InitTable());  // already there
  EXPECT_TRUE(helper.DeleteTable());
  EXPECT_FALSE(helper.TableExists());
  EXPECT_TRUE(helper.DeleteTable());  // IF EXISTS
  EXPECT_TRUE(helper.InitTable());
  EXPECT_EQ(kSchema, StoredSchema());
}

}  // namespace
