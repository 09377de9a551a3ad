// Keeps the host ranking in the table "dns_hosts_prio" of the browser's
// database. Takes no lock: the statistics processor serialises its use.
#pragma once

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
  bool FetchStart();
  bool FetchNext(HostStatRecord* record);
  void FetchComplete();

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

 private:
  sql::Connection* connection_;
  MessageLoop* message_loop_;
  sql::Statement* fetch_statement_ = nullptr;
  sql::Statement* store_statement_ = nullptr;
};
