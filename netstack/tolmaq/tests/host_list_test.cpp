/*
 * Checks HostPriorityList in its two roles: a lookup of records by host name and a list that can
 * be walked best score first. ResetIteration sorts for a given time and goes to the front, Next
 * hands out one record per call, and RemoveRestOfList cuts off what has not been walked yet. The
 * cases mix both roles, since a removal or a sort has to keep the name index and the walk position
 * valid.
 */
#include "host_priority_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Score at time 1000 is (1000 - last_access) / hits.
HostStatRecord Rec(const std::string& host, int64_t last_access, int32_t hits) {
  return HostStatRecord(host, last_access, last_access, hits, 0);
}

// Sorts the list as a side effect and leaves the walk at the end.
std::vector<std::string> Walk(HostPriorityList& list, int64_t now) {
  std::vector<std::string> hosts;
  list.ResetIteration(now);
  HostStatRecord record;
  while (list.Next(&record)) hosts.push_back(record.hostname);
  return hosts;
}

TEST(HostPriorityListTest, InsertGetRemove) {
  HostPriorityList list;
  EXPECT_EQ(1, list.Insert(Rec("a", 10, 1)));
  EXPECT_EQ(0, list.Insert(Rec("a", 99, 9)));  // present: old record kept
  HostStatRecord got;
  ASSERT_EQ(1, list.Get("a", &got));
  EXPECT_EQ(10, got.lastaccesstime);
  EXPECT_EQ(1, got.hit_count);
  EXPECT_EQ(0, list.Get("b", &got));
  EXPECT_EQ(0, list.Remove("b"));
  EXPECT_EQ(1, list.Remove("a"));
  EXPECT_EQ(0u, list.Size());
  EXPECT_TRUE(list.find("a") == list.end());
}

// Case, length and embedded zero bytes all tell names apart, so these are five hosts, the empty
// name included.
TEST(HostPriorityListTest, HostNamesCompareByteForByte) {
  HostPriorityList list;
  EXPECT_EQ(1, list.Insert(Rec("Example.com", 0, 1)));
  EXPECT_EQ(1, list.Insert(Rec("example.com", 0, 1)));
  EXPECT_EQ(1, list.Insert(Rec(std::string("a\0b", 3), 0, 1)));
  EXPECT_EQ(1, list.Insert(Rec("a", 0, 1)));
  EXPECT_EQ(1, list.Insert(Rec("", 0, 1)));
  EXPECT_EQ(5u, list.Size());
}

TEST(HostPriorityListTest, SortsByScoreAtTheGivenTime) {
  HostPriorityList list;
  list.Insert(Rec("never", 0, 0));    // worst
  list.Insert(Rec("old", 0, 1));      // 1000
  list.Insert(Rec("often", 0, 10));   // 100
  list.Insert(Rec("recent", 900, 1)); // 100 at 1000, but see below
  list.Insert(Rec("best", 990, 2));   // 5
  std::vector<std::string> order = Walk(list, 1000);
  ASSERT_EQ(5u, order.size());
  EXPECT_EQ("best", order[0]);
  // Positions 1 and 2 are not checked: "often" scores 1000 / 10 and "recent" (1000 - 900) / 1,
  // both 100.
  EXPECT_EQ("old", order[3]);
  EXPECT_EQ("never", order[4]);
  // At a later time the order changes: "recent" (1 hit) falls behind
  // "often" (10 hits).
  order = Walk(list, 100000);
  // Scores at 100000: often 10000, best 99010 / 2 = 49505, recent 99100, old 100000; never has no
  // hits and stays last.
  EXPECT_EQ((std::vector<std::string>{"often", "best", "recent", "old", "never"}), order);
  // The index still finds every record after sorting.
  for (const std::string& host : order) EXPECT_FALSE(list.find(host) == list.end()) << host;
}

TEST(HostPriorityListTest, NextStopsAtTheEnd) {
  HostPriorityList list;
  list.Insert(Rec("a", 0, 1));
  list.Insert(Rec("b", 0, 2));
  list.ResetIteration(10);
  HostStatRecord record;
  EXPECT_EQ(1, list.Next(&record));
  EXPECT_EQ(1, list.Next(&record));
  EXPECT_EQ(0, list.Next(&record));
}

TEST(HostPriorityListTest, RemoveRestOfListRightAfterResetEmptiesEverything) {
  HostPriorityList list;
  list.Insert(Rec("a", 0, 1));
  list.Insert(Rec("b", 0, 2));
  list.ResetIteration(10);
  list.RemoveRestOfList();
  EXPECT_EQ(0u, list.Size());
  EXPECT_TRUE(list.find("a") == list.end());
  EXPECT_TRUE(list.find("b") == list.end());
  EXPECT_EQ(1, list.Insert(Rec("a", 0, 1)));  // the index holds no stale entry
}

TEST(HostPriorityListTest, RemoveRestOfListKeepsTheWalkedRecords) {
  HostPriorityList list;
  // Scores at 1000 are 1000 / i, so the walk gives h5 (200), then h4 (250), and the cut starts at
  // h3 (333).
  for (int i = 1; i <= 5; ++i) list.Insert(Rec("h" + std::to_string(i), 0, i));
  list.ResetIteration(1000);
  HostStatRecord record;
  list.Next(&record);
  list.Next(&record);
  list.RemoveRestOfList();
  ASSERT_EQ(2u, list.Size());
  EXPECT_FALSE(list.find("h5") == list.end());
  EXPECT_FALSE(list.find("h4") == list.end());
  EXPECT_TRUE(list.find("h3") == list.end());
  EXPECT_EQ(0, list.Next(&record));
}

TEST(HostPriorityListTest, EraseAtTheWalkPositionMovesIt) {
  HostPriorityList list;
  list.Insert(Rec("a", 0, 2));
  list.Insert(Rec("b", 0, 1));
  list.ResetIteration(1000);  // a, b
  // Scores are 500 for a and 1000 for b, so a is the record the walk stands on; erasing it must
  // move the position on to b, or Next would use a removed element.
  list.erase(list.find("a"));
  HostStatRecord record;
  ASSERT_EQ(1, list.Next(&record));
  EXPECT_EQ("b", record.hostname);
  list.Clear();
  EXPECT_EQ(0, list.Next(&record));
  EXPECT_EQ(0u, list.Size());
}

}  // namespace
