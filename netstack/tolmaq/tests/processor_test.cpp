/*
 * Runs HostStatisticProcessor inside the test process, with chosen properties, a controlled clock
 * and real SQLite connections. The usual path is Make, which sets properties and builds the
 * processor, then OnInit to bind a connection, OnUrl or the OnUpdate calls to count visits, and
 * finally a flush, fetch or clear whose effect is read back from memory and from the table.
 * Properties and clock are shared by the whole process, so the fixture resets them around each
 * case.
 */
#include "host_statistic_processor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <android/log.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/properties.h"
#include "base/message_loop.h"
#include "sql/connection.h"
#include "sql/statement.h"
#include "test_clock.h"

namespace {

using tolmaq_test::AdvanceNow;
using tolmaq_test::SetNow;

constexpr int64_t kSecond = 1000000;
const int64_t kStart = 13000000000LL * kSecond;

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The constructor reads the properties, so values left by an earlier test would change the
    // defaults this one relies on.
    property_clear_all();
    SetNow(kStart);
  }
  void TearDown() override {
    property_clear_all();
    tolmaq_test::ReleaseClock();
  }
  // A processor built after the given properties were set.
  std::unique_ptr<HostStatisticProcessor> Make(
      std::vector<std::pair<const char*, const char*>> properties = {}) {
    for (auto& p : properties) property_set(p.first, p.second);
    return std::make_unique<HostStatisticProcessor>();
  }
  std::vector<std::string> Hosts(HostStatisticProcessor& p, int count = 100) {
    std::vector<std::string> hosts;
    EXPECT_EQ(1, p.GetHosts(count, hosts));
    return hosts;
  }
  std::vector<std::string> TableRows(sql::Connection& db) {
    std::vector<std::string> rows;
    // The rowid order is the order of insertion here, so a test can also check in which order a
    // flush stored the hosts.
    sql::Statement select(db.GetUniqueStatement("SELECT hostname FROM dns_hosts_prio ORDER BY rowid"));
    while (select.Step()) rows.push_back(select.ColumnString(0));
    return rows;
  }
  MessageLoop loop_;
};

TEST_F(ProcessorTest, PropertiesAndDefaults) {
  // The first character decides the switches: "0", "01" and "0x" turn one off, while "false",
  // "yes" and an empty value leave it on. Numbers are read up to the first other character, so "
  // 12" gives 12 and "7ms" gives 7. Text, zero, negative values and 2147483648, one beyond int32,
  // give the default.
  struct Case {
    const char* enable;
    const char* persist;
    const char* max_recs;
    const char* timeout;
    bool want_enabled, want_persist;
    int32_t want_max, want_timeout;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, true, true, 500, 60000000},
      {"0", "0", "abc", "-5", false, false, 500, 60000000},
      {"1", "true", "3", "1000", true, true, 3, 1000},
      {"01", "", "0", "0", false, true, 500, 60000000},
      {"false", "0x", "-5", "abc", true, false, 500, 60000000},
      {"", "1", "99999999999", "2147483648", true, true, 500, 60000000},
      {"yes", "1", "2147483647", "2147483647", true, true, 2147483647, 2147483647},
      {"1", "1", " 12", "7ms", true, true, 12, 7},
  };
  for (const Case& c : cases) {
    // A null entry means the property is not set, so the values of the case before have to go
    // first.
    property_clear_all();
    if (c.enable) property_set("net.tolmaq.enable", c.enable);
    if (c.persist) property_set("net.tolmaq.persist", c.persist);
    if (c.max_recs) property_set("net.tolmaq.max_db_recs", c.max_recs);
    if (c.timeout) property_set("net.tolmaq.page_hit_timeout", c.timeout);
    HostStatisticProcessor p;
    SCOPED_TRACE(std::string(c.enable ? c.enable : "-") + "/" + (c.max_recs ? c.max_recs : "-"));
    EXPECT_EQ(c.want_enabled, p.enabled());
    EXPECT_EQ(c.want_persist, p.persist());
    EXPECT_EQ(c.want_max, p.max_db_recs());
    EXPECT_EQ(c.want_timeout, p.page_hit_timeout());
  }
}

TEST_F(ProcessorTest, DisabledCountsNothingAndLeavesTheVectorAlone) {
  auto p = Make({{"net.tolmaq.enable", "0"}});
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  EXPECT_EQ(0, p->OnInit(&db, &loop_));
  // Switched off, OnInit does not even create the table, and the later database calls return 0
  // though an open connection is passed.
  EXPECT_FALSE(db.DoesTableExist("dns_hosts_prio"));
  EXPECT_EQ(0, p->OnUpdateMainUrl("http://a.example/"));
  EXPECT_EQ(0, p->OnUpdateSubUrl("http://a.example/", "http://b.example/"));
  std::vector<std::string> hosts{"kept"};
  EXPECT_EQ(0, p->GetHosts(5, hosts));
  EXPECT_EQ(std::vector<std::string>{"kept"}, hosts);
  EXPECT_EQ(0, p->OnFetchDb(&db));
  EXPECT_EQ(0, p->OnFlushDb(&db));
  EXPECT_EQ(0, p->OnClearDb(&db));
  EXPECT_EQ(0u, p->HostCount());
}

TEST_F(ProcessorTest, HostOfTheUrl) {
  // The host comes back in lower case without user name or port; URLs that have no host, and text
  // that is no URL, give the empty string.
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://www.example.com/a/b?c", "www.example.com"},
      {"https://WWW.Example.com:443/", "www.example.com"},
      {"http://user@cdn.example.net", "cdn.example.net"},
      {"about:blank", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.host, HostStatisticProcessor::url2host(c.url)) << c.url;
}

TEST_F(ProcessorTest, RepeatedVisitWithinTheTimeoutMovesOnlyTheAccessTime) {
  auto p = Make();
  EXPECT_EQ(1, p->OnUpdateMainUrl("http://news.example/"));
  // 10 s after the first hit is inside the default timeout of 60 s: the access time moves, while
  // hit count and last hit stay.
  AdvanceNow(10 * kSecond);
  EXPECT_EQ(1, p->OnUpdateSubUrl("ignored", "http://news.example/img.png"));
  HostStatRecord record;
  ASSERT_TRUE(p->GetRecord("news.example", &record));
  EXPECT_EQ(1, record.hit_count);
  EXPECT_EQ(kStart, record.lasthittime);
  EXPECT_EQ(kStart + 10 * kSecond, record.lastaccesstime);
  // Now 71 s after the counted hit, past the 60 s timeout, so the next visit makes it 2.
  AdvanceNow(61 * kSecond);
  p->OnUpdateMainUrl("http://news.example/");
  ASSERT_TRUE(p->GetRecord("news.example", &record));
  EXPECT_EQ(2, record.hit_count);
}

TEST_F(ProcessorTest, SubUrlCountsTheSubResourceHostOnly) {
  auto p = Make();
  p->OnUpdateSubUrl("http://page.example/", "http://cdn.example/x.js");
  EXPECT_EQ(std::vector<std::string>{"cdn.example"}, Hosts(*p));
}

TEST_F(ProcessorTest, UrlsWithoutHostCountUnderTheEmptyName) {
  auto p = Make();
  // Both URLs give the empty host name, so they share one record; the second visit comes at the
  // same instant, inside the timeout, and is not counted.
  p->OnUpdateMainUrl("about:blank");
  p->OnUpdateMainUrl("javascript:void(0)");
  HostStatRecord record;
  ASSERT_TRUE(p->GetRecord("", &record));
  EXPECT_EQ(1, record.hit_count);
  EXPECT_EQ(1u, p->HostCount());
}

TEST_F(ProcessorTest, GetHostsBestFirst) {
  auto p = Make({{"net.tolmaq.page_hit_timeout", "1"}});
  // "busy" gets three hits, "mid" two, "once" one, all at the same times.
  for (int round = 0; round < 3; ++round) {
    p->OnUpdateMainUrl("http://busy.example/");
    if (round < 2) p->OnUpdateMainUrl("http://mid.example/");
    if (round < 1) p->OnUpdateMainUrl("http://once.example/");
    AdvanceNow(kSecond);
  }
  std::vector<std::string> all = Hosts(*p);
  // Scores at now: busy (1s)/3, mid (2s)/2, once (3s)/1.
  EXPECT_EQ((std::vector<std::string>{"busy.example", "mid.example", "once.example"}), all);
  EXPECT_EQ((std::vector<std::string>{"busy.example", "mid.example"}), Hosts(*p, 2));
  std::vector<std::string> hosts{"stale"};
  // A count of 0 or below still returns 1 and empties the vector, unlike a switched-off processor,
  // which leaves it alone.
  EXPECT_EQ(1, p->GetHosts(0, hosts));
  EXPECT_TRUE(hosts.empty());
  hosts = {"stale"};
  EXPECT_EQ(1, p->GetHosts(-4, hosts));
  EXPECT_TRUE(hosts.empty());
  p->ClearStatistics();
  EXPECT_TRUE(Hosts(*p).empty());
}

TEST_F(ProcessorTest, FullListCountsNoMoreVisits) {
  auto p = Make({{"net.tolmaq.max_db_recs", "3"}, {"net.tolmaq.page_hit_timeout", "1"}});
  // The cap is 2 * 3 = 6, so these six fill the list, and the seventh host is refused.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(p->OnUrl("http://h" + std::to_string(i) + ".example/"));
  EXPECT_FALSE(p->OnUrl("http://h6.example/"));
  AdvanceNow(kSecond);
  EXPECT_FALSE(p->OnUrl("http://h0.example/"));  // present hosts are not counted either
  EXPECT_EQ(1, p->OnUpdateMainUrl("http://h0.example/"));  // the export still says done
  HostStatRecord record;
  ASSERT_TRUE(p->GetRecord("h0.example", &record));
  EXPECT_EQ(1, record.hit_count);
  EXPECT_EQ(kStart, record.lastaccesstime);
  EXPECT_EQ(6u, p->HostCount());
}

TEST_F(ProcessorTest, DatabaseExportsNeedOnInitWithPersist) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  auto memory_only = Make({{"net.tolmaq.persist", "0"}});
  // Without persist OnInit succeeds but attaches no database, so the three database calls report 0
  // even with an open connection.
  EXPECT_EQ(1, memory_only->OnInit(&db, &loop_));
  EXPECT_FALSE(db.DoesTableExist("dns_hosts_prio"));
  EXPECT_EQ(0, memory_only->OnFetchDb(&db));
  EXPECT_EQ(0, memory_only->OnFlushDb(&db));
  EXPECT_EQ(0, memory_only->OnClearDb(&db));

  // Make only adds properties, so persist=0 has to be removed for the second processor.
  property_clear_all();
  auto not_initialised = Make();
  EXPECT_EQ(0, not_initialised->OnFetchDb(&db));
  EXPECT_EQ(1, not_initialised->OnInit(&db, &loop_));
  EXPECT_TRUE(db.DoesTableExist("dns_hosts_prio"));
}

TEST_F(ProcessorTest, FlushStoresTheBestInScoreOrderAndTrimsMemory) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  auto p = Make({{"net.tolmaq.max_db_recs", "3"}, {"net.tolmaq.page_hit_timeout", "1"}});
  ASSERT_EQ(1, p->OnInit(&db, &loop_));
  // h0 gets 6 hits ... h5 one hit; all last visited at the same time.
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 6 - round; ++i) p->OnUrl("http://h" + std::to_string(i) + ".example/");
    AdvanceNow(kSecond);
  }
  EXPECT_EQ(6u, p->HostCount());
  // The flush writes three hosts, then cuts the list to those same three, so table and memory
  // agree and h3 is gone from both.
  EXPECT_EQ(1, p->OnFlushDb(&db));
  EXPECT_EQ((std::vector<std::string>{"h0.example", "h1.example", "h2.example"}), TableRows(db));
  EXPECT_EQ((std::vector<std::string>{"h0.example", "h1.example", "h2.example"}), Hosts(*p));
  EXPECT_EQ(3u, p->HostCount());
  HostStatRecord record;
  EXPECT_FALSE(p->GetRecord("h3.example", &record));
}

TEST_F(ProcessorTest, EmptyFlushCommitsAnEmptyTable) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  ASSERT_TRUE(db.Execute("CREATE TABLE dns_hosts_prio (hostname TEXT,lastaccesstime INTEGER, "
                         "lasthittime INTEGER, hit_count INTEGER)"));
  // OnInit does not load this row, so the list stays empty, and the flush replaces the table's
  // content with nothing instead of merging.
  ASSERT_TRUE(db.Execute("INSERT INTO dns_hosts_prio VALUES ('old.example', 1, 1, 1)"));
  auto p = Make();
  ASSERT_EQ(1, p->OnInit(&db, &loop_));
  EXPECT_EQ(1, p->OnFlushDb(&db));
  EXPECT_TRUE(db.DoesTableExist("dns_hosts_prio"));
  EXPECT_TRUE(TableRows(db).empty());
  EXPECT_FALSE(db.transaction_open());
}

TEST_F(ProcessorTest, FetchReplacesTheListAndIsRepeatable) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  auto p = Make({{"net.tolmaq.page_hit_timeout", "1"}});
  ASSERT_EQ(1, p->OnInit(&db, &loop_));
  // Two rows share a.example. The first one enters the list with 5 hits, and the later one with 9
  // is passed over.
  ASSERT_TRUE(db.Execute(
      "INSERT INTO dns_hosts_prio VALUES ('a.example', 100, 90, 5), ('b.example', 200, 200, 1), "
      "('a.example', 300, 300, 9)"));
  // Counted in memory before the fetch, to show that a fetch replaces the list and does not add to
  // it.
  p->OnUrl("http://memory-only.example/");
  ASSERT_EQ(1, p->OnFetchDb(&db));
  std::vector<std::string> first = Hosts(*p);
  EXPECT_EQ(2u, first.size());
  HostStatRecord record;
  ASSERT_TRUE(p->GetRecord("a.example", &record));  // the first row of a host wins
  EXPECT_EQ(5, record.hit_count);
  EXPECT_EQ(1, record.loaded);
  EXPECT_FALSE(p->GetRecord("memory-only.example", &record));
  ASSERT_EQ(1, p->OnFetchDb(&db));
  EXPECT_EQ(first, Hosts(*p));
}

// Every debug line of the processor's tag while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    __android_log_set_logger(Capture);
    previous_priority_ = __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  }
  ~LogCapture() {
    __android_log_set_minimum_priority(previous_priority_);
    __android_log_set_logger(__android_log_stderr_logger);
  }
  static std::vector<std::string>& lines() {
    // Static because the logger takes a plain function pointer; two captures alive at once would
    // therefore share these lines.
    static std::vector<std::string> captured;
    return captured;
  }

 private:
  static void Capture(const struct __android_logger_data* data, const char* message) {
    if (data->tag != nullptr && std::string(data->tag) == HostStatisticProcessor::kLogTag)
      lines().push_back(message);
  }
  int32_t previous_priority_;
};

// A host "table" that never ends: a view over a recursive query (or a table
// of far more rows than the list takes). The fetch takes at most a full list
// of rows and stops at its time limit, says so in the log and leaves the
// lock and the connection free.
TEST_F(ProcessorTest, FetchIsBoundedByTheListAndByItsTimeLimit) {
  // Has no end condition: SQLite makes the rows one by one as the view is read, so creating the
  // view is quick and reading it to the end is impossible. The view cases append their own SELECT.
  const char kEndless[] = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) ";
  // With max_db_recs 3 a fetch takes at most 6 rows. The limit counts rows, not hosts: six rows of
  // same.example end the fetch with one host. A view whose filter is never true yields no row to
  // count, so just the time limit can stop it.
  struct Case {
    const char* what;
    std::string schema;
    size_t hosts;
    std::string log;
  } cases[] = {
      {"a view of endless distinct hosts",
       std::string("CREATE VIEW dns_hosts_prio AS ") + kEndless + "SELECT 'h' || i, i, i, 1 FROM n", 6,
       "HostStatisticProcessor fetch ends at a full list of 6 rows"},
      {"a view of one host for ever",
       std::string("CREATE VIEW dns_hosts_prio AS ") + kEndless + "SELECT 'same.example', i, i, 1 FROM n", 1,
       "HostStatisticProcessor fetch ends at a full list of 6 rows"},
      {"a view that never yields a row",
       std::string("CREATE VIEW dns_hosts_prio AS ") + kEndless + "SELECT 'h' || i, i, i, 1 FROM n WHERE i < 0",
       0, "HostStatisticProcessor fetch interrupted after 0 rows at its time limit"},
      {"a table of many rows",
       "CREATE TABLE dns_hosts_prio (hostname TEXT,lastaccesstime INTEGER, lasthittime INTEGER, "
       "hit_count INTEGER); INSERT INTO dns_hosts_prio WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
       "SELECT i + 1 FROM n WHERE i < 200000) SELECT 'h' || i, i, i, 1 FROM n",
       6, "HostStatisticProcessor fetch ends at a full list of 6 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = ::testing::TempDir() + "tolmaq_bounded_fetch_" + std::to_string(getpid()) + ".db";
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &raw));
    // sqlite3_exec runs all statements in the string, which the last case needs for its CREATE and
    // INSERT. The file is filled before the processor opens it, so OnInit meets an existing
    // dns_hosts_prio.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw, c.schema.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(raw);

    sql::Connection db;
    ASSERT_TRUE(db.Open(path));
    auto p = Make({{"net.tolmaq.max_db_recs", "3"}});
    p->set_fetch_time_limit(20000);
    ASSERT_EQ(1, p->OnInit(&db, &loop_));
    {
      // Starts after OnInit, whose log lines would otherwise be in the comparison below, which
      // wants exactly one line.
      LogCapture log;
      EXPECT_EQ(1, p->OnFetchDb(&db));
      EXPECT_EQ(std::vector<std::string>{c.log}, LogCapture::lines());
    }
    size_t counted = 0;
    // A second thread asks, so a lock still held by the fetch would make the join hang; the result
    // is read after the join, without a race.
    std::thread other([&] { counted = p->HostCount(); });  // the lock is free again
    other.join();
    EXPECT_EQ(c.hosts, counted);
    // The time limit ended with the fetch: the connection runs long queries.
    EXPECT_TRUE(db.Execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) SELECT count(*) FROM n"));
    // The processor goes before the connection is closed, because it was bound to that connection
    // in OnInit.
    p.reset();
    db.Close();
    std::remove(path.c_str());
  }
}

TEST_F(ProcessorTest, ClearDropsTheTableAndTheList) {
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  auto p = Make();
  ASSERT_EQ(1, p->OnInit(&db, &loop_));
  p->OnUrl("http://a.example/");
  ASSERT_EQ(1, p->OnFlushDb(&db));
  // Confirms a stored row, so that the empty table after OnClearDb means something; b.example
  // exists in memory alone and has to vanish as well.
  ASSERT_EQ(1u, TableRows(db).size());
  p->OnUrl("http://b.example/");
  EXPECT_EQ(1, p->OnClearDb(&db));
  EXPECT_TRUE(db.DoesTableExist("dns_hosts_prio"));
  EXPECT_TRUE(TableRows(db).empty());
  EXPECT_EQ(0u, p->HostCount());
}

TEST_F(ProcessorTest, SecondInitMovesToTheNewConnection) {
  sql::Connection first, second;
  ASSERT_TRUE(first.OpenInMemory());
  ASSERT_TRUE(second.OpenInMemory());
  auto p = Make();
  ASSERT_EQ(1, p->OnInit(&first, &loop_));
  ASSERT_EQ(1, p->OnInit(&second, &loop_));
  p->OnUrl("http://a.example/");
  // The flush goes to the connection of the last OnInit: the argument is null here and the row
  // still lands in the second database.
  ASSERT_EQ(1, p->OnFlushDb(nullptr));
  EXPECT_TRUE(TableRows(first).empty());
  EXPECT_EQ(std::vector<std::string>{"a.example"}, TableRows(second));
}

// A reader holding its lock makes the commit fail: the table keeps the rows
// of the last successful flush, and the list is trimmed as after any flush.
TEST_F(ProcessorTest, FailedCommitKeepsThePreviousTable) {
  char pattern[] = "/tmp/tolmaq_db_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  std::string path = std::string(pattern) + "/browser.db";
  {
    sql::Connection db, reader;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(reader.Open(path));
    auto p = Make({{"net.tolmaq.max_db_recs", "1"}});
    ASSERT_EQ(1, p->OnInit(&db, &loop_));
    p->OnUrl("http://first.example/");
    ASSERT_EQ(1, p->OnFlushDb(&db));

    p->OnUrl("http://second.example/");
    // An unfinished SELECT keeps SQLite's shared lock on the file. The writer can prepare its
    // changes beside it but needs an exclusive lock to commit, so the flush returns 0.
    sql::Statement hold(reader.GetUniqueStatement("SELECT * FROM dns_hosts_prio"));
    ASSERT_TRUE(hold.Step());  // shared lock held while this row is open
    EXPECT_EQ(0, p->OnFlushDb(&db));
    EXPECT_FALSE(db.transaction_open());
    hold.Reset();
    EXPECT_EQ(std::vector<std::string>{"first.example"}, TableRows(reader));
    // Trimmed to max_db_recs although the commit failed. Both hosts tie at score 0, so the test
    // checks the count and not which one stays.
    EXPECT_EQ(1u, p->HostCount());

    // Once the reader is gone the next flush goes through.
    ASSERT_EQ(1, p->OnFlushDb(&db));
    EXPECT_EQ(1u, TableRows(reader).size());
  }
  std::remove(path.c_str());
  rmdir(pattern);
}

}  // namespace
