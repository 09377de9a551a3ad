/*
 * Keeps each record in a list node that index_ finds by host name, so both containers must change
 * together. iteration_ is the shared walk position: ResetIteration sorts and sets it, Next
 * advances it, and RemoveRestOfList cuts off what was not taken.
 */
#include "host_priority_list.h"

int HostPriorityList::Insert(const HostStatRecord& record) {
  if (index_.count(record.hostname) != 0) return 0;
  Place place = records_.insert(records_.end(), record);
  index_.emplace(record.hostname, place);
  return 1;
}

int HostPriorityList::Get(const std::string& host, HostStatRecord* record) const {
  auto it = index_.find(host);
  if (it == index_.end()) return 0;
  *record = *it->second;
  return 1;
}

int HostPriorityList::Remove(const std::string& host) {
  auto it = index_.find(host);
  if (it == index_.end()) return 0;
  erase(it->second);
  return 1;
}

HostPriorityList::Place HostPriorityList::find(const std::string& host) {
  auto it = index_.find(host);
  return it == index_.end() ? records_.end() : it->second;
}

void HostPriorityList::erase(Place place) {
  if (place == records_.end()) return;
  // Stepping on first keeps the walk off a node about to be freed.
  if (place == iteration_) ++iteration_;
  // The key is read from the node, so the index entry has to go first.
  index_.erase(place->hostname);
  records_.erase(place);
}

void HostPriorityList::Clear() {
  index_.clear();
  records_.clear();
  iteration_ = records_.end();
}

namespace {

// Orders two records by their score at one fixed time.
struct HostStatRecordCompare {
  int64_t now;
  bool operator()(const HostStatRecord& a, const HostStatRecord& b) const {
    return a.Score(now) < b.Score(now);
  }
};

}  // namespace

void HostPriorityList::sort(int64_t now) {
  // std::list::sort is a merge sort that relinks nodes: the index's places
  // stay valid.
  records_.sort(HostStatRecordCompare{now});
}

void HostPriorityList::ResetIteration(int64_t now) {
  sort(now);
  iteration_ = records_.begin();
}

int HostPriorityList::Next(HostStatRecord* record) {
  if (iteration_ == records_.end()) return 0;
  *record = *iteration_;
  ++iteration_;
  return 1;
}

// After a reset and two Next calls on five records, the last three go; with the walk at its end,
// nothing does.
void HostPriorityList::RemoveRestOfList() {
  while (iteration_ != records_.end()) {
    Place doomed = iteration_++;
    index_.erase(doomed->hostname);
    records_.erase(doomed);
  }
}
