// The counted hosts: records in a linked list that can be sorted by score,
// indexed by host name, and walked from the best record on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "host_stat_record.h"

class HostPriorityList {
 public:
  using RecordList = std::list<HostStatRecord>;
  using Place = RecordList::iterator;

  HostPriorityList() : iteration_(records_.end()) {}
  HostPriorityList(const HostPriorityList&) = delete;
  HostPriorityList& operator=(const HostPriorityList&) = delete;

  // 1 after appending a copy of `record`; 0 when its host is present.
  int Insert(const HostStatRecord& record);
  // 1 and a copy of the host's record; 0 when absent.
  int Get(const std::string& host, HostStatRecord* record) const;
  // 1 after erasing the host's record; 0 when absent.
  int Remove(const std::string& host);
  Place find(const std::string& host);
  Place end() { return records_.end(); }
  void erase(Place place);
  size_t Size() const { return records_.size(); }
  void Clear();
  // Orders the records by ascending score at `now`.
  void sort(int64_t now);
  // Sorts at `now` and starts a walk at the best record.
  void ResetIteration(int64_t now);
  // 0 at the end of the walk; otherwise 1 and a copy of the next record.
  int Next(HostStatRecord* record);
  // Erases every record from the walk's position to the end.
  void RemoveRestOfList();
  void Dump() const {}

 private:
  RecordList records_;
  std::map<std::string, Place> index_;
  Place iteration_;
};
