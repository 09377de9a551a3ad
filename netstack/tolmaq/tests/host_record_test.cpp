/*
 * Table tests for HostStatRecord, the counter kept per host. Score divides the time since the last
 * access by the hit count, so lower is better, and Hit records a visit at a given time, counting
 * it only when the timeout since the last counted hit has passed.
 */
#include "host_stat_record.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// A record without hits gets the largest score and so ranks last. Otherwise (5001 - 1000) / 2
// gives 2000. The difference saturates before the division: 0 - kMin becomes kMax, and two hits
// make it kMax / 2.
TEST(HostStatRecordTest, Score) {
  struct Case {
    int32_t hits;
    int64_t last_access;
    int64_t now;
    int64_t score;
  } cases[] = {
      {0, 0, 100, kMax},
      {-3, 0, 100, kMax},
      {2, 1000, 5001, 2000},
      {1, 1000, 1000, 0},
      {3, 10, 0, -3},  // truncated toward zero
      {4, 0, 7, 1},
      // Stored rows can hold any time: the difference saturates.
      {1, kMin, kMax, kMax},
      {1, kMax, kMin, kMin},
      {2, kMin, 0, kMax / 2},
  };
  for (const Case& c : cases) {
    HostStatRecord record("h", c.last_access, 0, c.hits, 0);
    EXPECT_EQ(c.score, record.Score(c.now)) << c.hits << " " << c.last_access << " " << c.now;
  }
}

// A visit counts only if now is later than last hit plus timeout: 161 > 100 + 60 counts, 160 does
// not. The access time moves forward but not back. At the largest hit count a visit still updates
// both times.
TEST(HostStatRecordTest, Hit) {
  struct Case {
    const char* what;
    int64_t last_access, last_hit;
    int32_t hits;
    int64_t now, timeout;
    int64_t want_access, want_hit;
    int32_t want_hits;
  } cases[] = {
      {"first visit counts", 0, 0, 0, 500, 60, 500, 500, 1},
      {"after the timeout", 100, 100, 1, 161, 60, 161, 161, 2},
      {"exactly at the timeout", 100, 100, 1, 160, 60, 160, 100, 1},
      {"within the timeout", 100, 100, 1, 130, 60, 130, 100, 1},
      {"clock went back", 100, 100, 1, 99, 60, 100, 100, 1},
      {"same instant", 100, 100, 1, 100, 0, 100, 100, 1},
      {"last hit far in the future saturates", 0, kMax - 5, 1, 10, 60, 10, kMax - 5, 1},
      {"hit count saturates", 0, 0, std::numeric_limits<int32_t>::max(), 100, 1, 100, 100,
       std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    HostStatRecord record("h", c.last_access, c.last_hit, c.hits, 0);
    record.Hit(c.now, c.timeout);
    EXPECT_EQ(c.want_access, record.lastaccesstime) << c.what;
    EXPECT_EQ(c.want_hit, record.lasthittime) << c.what;
    EXPECT_EQ(c.want_hits, record.hit_count) << c.what;
  }
}

TEST(HostStatRecordTest, NewRecordIsEmpty) {
  HostStatRecord record("www.example.com");
  EXPECT_EQ("www.example.com", record.HostName());
  EXPECT_EQ(0, record.lastaccesstime);
  EXPECT_EQ(0, record.lasthittime);
  EXPECT_EQ(0, record.hit_count);
  EXPECT_EQ(0, record.loaded);
}

}  // namespace
