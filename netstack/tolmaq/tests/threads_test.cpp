// The processor used from many threads at once, as the browser does. Built
// twice: into the normal suite and, on plain host builds, with the thread
// sanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/properties.h"
#include "host_statistic_processor.h"
#include "sql/connection.h"
#include "sql/statement.h"

namespace {

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { property_clear_all(); }
  void TearDown() override { property_clear_all(); }
};

// Visits and queries from eight threads: every visit of a fresh host is
// counted once, and every answer is a consistent best-first list.
TEST_F(ThreadsTest, EightThreadsCountAndQuery) {
  property_set("net.tolmaq.max_db_recs", "1000");
  HostStatisticProcessor p;
  constexpr int kThreads = 8;
  constexpr int kHostsPerThread = 200;
  std::atomic<int> bad_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> hosts;
      for (int i = 0; i < kHostsPerThread; ++i) {
        p.OnUrl("http://t" + std::to_string(t) + "-h" + std::to_string(i) + ".example/");
        p.OnUpdateSubUrl("", "http://shared" + std::to_string(i % 10) + ".example/");
        if (i % 20 == 0) {
          if (p.GetHosts(50, hosts) != 1 || hosts.size() > 50) ++bad_answers;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, bad_answers.load());
  EXPECT_EQ(static_cast<size_t>(kThreads * kHostsPerThread + 10), p.HostCount());
  HostStatRecord record;
  ASSERT_TRUE(p.GetRecord("t3-h17.example", &record));
  EXPECT_EQ(1, record.hit_count);
}

// Counting and querying threads while others flush, fetch, clear and
// re-initialise the database: every database step runs under the one lock.
TEST_F(ThreadsTest, DatabaseWorkAlongsideVisits) {
  property_set("net.tolmaq.max_db_recs", "50");
  HostStatisticProcessor p;
  sql::Connection db;
  ASSERT_TRUE(db.OpenInMemory());
  ASSERT_EQ(1, p.OnInit(&db, nullptr));
  std::atomic<bool> stop{false};
  std::atomic<int> failed_flushes{0};
  std::vector<std::thread> visitors;
  for (int t = 0; t < 6; ++t) {
    visitors.emplace_back([&, t] {
      std::vector<std::string> hosts;
      for (int i = 0; !stop; ++i) {
        p.OnUpdateMainUrl("http://v" + std::to_string(t) + "-" + std::to_string(i % 40) + ".example/");
        p.GetHosts(10, hosts);
      }
    });
  }
  std::thread keeper([&] {
    for (int round = 0; round < 40; ++round) {
      if (p.OnFlushDb(&db) != 1) ++failed_flushes;
      p.OnFetchDb(&db);
      if (round % 10 == 9) {
        p.OnClearDb(&db);
        p.OnInit(&db, nullptr);
      }
      if (round % 7 == 0) p.ClearStatistics();
    }
    stop = true;
  });
  keeper.join();
  for (auto& thread : visitors) thread.join();
  EXPECT_EQ(0, failed_flushes.load());
  EXPECT_LE(p.HostCount(), 100u);
  ASSERT_EQ(1, p.OnFlushDb(&db));
  sql::Statement count(db.GetUniqueStatement("SELECT COUNT(*) FROM dns_hosts_prio"));
  ASSERT_TRUE(count.Step());
  EXPECT_EQ(static_cast<int>(p.HostCount()), count.ColumnInt(0));
}

}  // namespace
