// Visit statistics of one host name.
#pragma once

#include <cstdint>
#include <string>

class HostStatRecord {
 public:
  HostStatRecord() = default;
  explicit HostStatRecord(const std::string& host) : hostname(host) {}
  HostStatRecord(const std::string& host, int64_t last_access, int64_t last_hit, int32_t hits,
                 int32_t loaded_from_table)
      : hostname(host),
        lastaccesstime(last_access),
        lasthittime(last_hit),
        hit_count(hits),
        loaded(loaded_from_table) {}

  // Time since the last visit per counted hit at `now`; lower is better. A
  // record without hits scores worst (the largest value).
  int64_t Score(int64_t now) const;
  // Counts a visit at `now`: a hit when the last hit lies more than
  // `timeout` microseconds back. Visits from before the last access (a
  // clock that went back) change nothing.
  void Hit(int64_t now, int64_t timeout);
  std::string HostName() const { return hostname; }
  void Dump() const {}

  std::string hostname;
  int64_t lastaccesstime = 0;
  int64_t lasthittime = 0;
  int32_t hit_count = 0;
  // 1 when the record was read from the host table, 0 when made in memory.
  int32_t loaded = 0;
};
