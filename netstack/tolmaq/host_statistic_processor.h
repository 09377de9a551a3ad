// Counts visits per host name, ranks the hosts and keeps the ranking in the
// browser's database. One lock serialises every use of the host list and of
// the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/lock_impl.h"
#include "host_priority_list.h"
#include "hosts_provider.h"

class DBAccessHelper;
class MessageLoop;
namespace sql {
class Connection;
}  // namespace sql

class HostStatisticProcessor : public HostsProvider {
 public:
  static constexpr int32_t kDefaultMaxDbRecs = 500;
  static constexpr int32_t kDefaultPageHitTimeout = 60000000;  // microseconds
  static const char kLogTag[];
  static const char kVersion[];

  // Reads the system properties.
  HostStatisticProcessor();
  ~HostStatisticProcessor() override;
  HostStatisticProcessor(const HostStatisticProcessor&) = delete;
  HostStatisticProcessor& operator=(const HostStatisticProcessor&) = delete;

  // The library's single processor.
  static HostStatisticProcessor* GetInstance();

  int GetHosts(int count, std::vector<std::string>& hosts) override;
  void ClearStatistics() override;

  int OnInit(sql::Connection* connection, MessageLoop* message_loop);
  int OnFetchDb(sql::Connection* connection);
  int OnFlushDb(sql::Connection* connection);
  int OnClearDb(sql::Connection* connection);
  int OnUpdateMainUrl(const std::string& url);
  int OnUpdateSubUrl(const std::string& main_url, const std::string& sub_url);

  // Counts one visit of the URL's host; false when the list is full.
  bool OnUrl(const std::string& url);
  static std::string url2host(const std::string& url);
  void LoadStateFromProperties();

  bool enabled() const { return enabled_; }
  bool persist() const { return persist_; }
  int32_t max_db_recs() const { return max_db_recs_; }
  int32_t page_hit_timeout() const { return page_hit_timeout_; }
  // How long one fetch may run before it is interrupted (microseconds).
  void set_fetch_time_limit(int64_t microseconds);
  // Copies of the counted state, for tests and diagnostics.
  size_t HostCount();
  bool GetRecord(const std::string& host, HostStatRecord* record);

 private:
  // The host list's cap: twice the records stored per flush.
  uint64_t Capacity() const { return static_cast<uint64_t>(max_db_recs_) * 2u; }

  HostPriorityList host_list_;
  bool persist_ = false;
  bool enabled_ = false;
  DBAccessHelper* db_helper_ = nullptr;
  int32_t max_db_recs_ = kDefaultMaxDbRecs;
  int32_t page_hit_timeout_ = kDefaultPageHitTimeout;
  int64_t fetch_time_limit_us_;
  base::internal::LockImpl lock_;
};
