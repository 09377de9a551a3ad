// Keeps the host ranking in the table "dns_hosts_prio" of the browser's
// database. Takes no lock: the statistics processor serialises its use.
#pragma once

#include <chrono>
#include <cstdint>

#include "host_stat_record.h"

class MessageLoop;
namespace sql {
class Connection;
class Statement;
}  // namespace sql

class DBAccessHelper {
 public:
  // Creates the table when the connection has none.
  DBAccessHelper(sql::Connection* connection, MessageLoop* message_loop);
  ~DBAccessHelper();
  DBAccessHelper(const DBAccessHelper&) = delete;
  DBAccessHelper& operator=(const DBAccessHelper&) = delete;

  bool InitTable();
  bool TableExists();
  bool DeleteTable();

  // A fetch: FetchStart, FetchNext until it returns false, FetchComplete.
  // A fetch that runs longer than its time limit (a table that is a view
  // over itself, a huge table) is interrupted: FetchNext then returns false
  // and FetchInterrupted true.
  bool FetchStart();
  bool FetchNext(HostStatRecord* record);
  void FetchComplete();
  bool FetchInterrupted() const { return fetch_deadline_.expired; }
  void set_fetch_time_limit(int64_t microseconds) { fetch_time_limit_us_ = microseconds; }

  // A store: StoreStart (transaction begun, table emptied), StoreNext per
  // record, StoreComplete (commit). Nothing of the old table is lost until
  // the commit succeeds.
  bool StoreStart();
  bool StoreNext(const HostStatRecord& record);
  bool StoreComplete();

  static const char kCreateSql[];
  static const char kDropSql[];
  static const char kInsertSql[];
  static const char kSelectSql[];
  static const char kTableName[];
  static constexpr int64_t kDefaultFetchTimeLimit = 1000000;  // microseconds

 private:
  sql::Connection* connection_;
  MessageLoop* message_loop_;
  sql::Statement* fetch_statement_ = nullptr;
  sql::Statement* store_statement_ = nullptr;
  int64_t fetch_time_limit_us_ = kDefaultFetchTimeLimit;
  // The running fetch's end, checked by the connection's progress handler.
  struct Deadline {
    std::chrono::steady_clock::time_point end;
    bool expired = false;
  } fetch_deadline_;
  static int CheckDeadline(void* deadline);
};
