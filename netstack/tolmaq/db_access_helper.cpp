#include "db_access_helper.h"

#include <limits>

#include "sql/connection.h"
#include "sql/statement.h"

const char DBAccessHelper::kTableName[] = "dns_hosts_prio";
const char DBAccessHelper::kCreateSql[] =
    "CREATE TABLE dns_hosts_prio (hostname TEXT,lastaccesstime INTEGER, lasthittime INTEGER, "
    "hit_count INTEGER)";
const char DBAccessHelper::kDropSql[] = "DROP TABLE IF EXISTS dns_hosts_prio";
const char DBAccessHelper::kInsertSql[] =
    "INSERT INTO dns_hosts_prio (hostname, lastaccesstime, lasthittime, hit_count) VALUES (?,?,?,?)";
const char DBAccessHelper::kSelectSql[] = "SELECT * FROM dns_hosts_prio";

namespace {

constexpr int kInsertStatementNumber = 103;
constexpr int kSelectStatementNumber = 56;
constexpr int kColumnCount = 4;
// Virtual-machine steps between two looks at the clock during a fetch.
constexpr int kProgressInstructions = 1000;

int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

DBAccessHelper::DBAccessHelper(sql::Connection* connection, MessageLoop* message_loop)
    : connection_(connection), message_loop_(message_loop) {
  (void)message_loop_;
  if (connection_ != nullptr && !TableExists()) InitTable();
}

DBAccessHelper::~DBAccessHelper() {
  FetchComplete();
  if (store_statement_ != nullptr) {
    // A store that never completed: keep the table as it was.
    delete store_statement_;
    connection_->RollbackTransaction();
  }
}

bool DBAccessHelper::InitTable() {
  return connection_ != nullptr && connection_->Execute(kCreateSql);
}

bool DBAccessHelper::TableExists() {
  return connection_ != nullptr && connection_->DoesTableExist(kTableName);
}

bool DBAccessHelper::DeleteTable() {
  return connection_ != nullptr && connection_->Execute(kDropSql);
}

int DBAccessHelper::CheckDeadline(void* deadline) {
  Deadline* d = static_cast<Deadline*>(deadline);
  if (std::chrono::steady_clock::now() >= d->end) d->expired = true;
  return d->expired ? 1 : 0;
}

bool DBAccessHelper::FetchStart() {
  if (connection_ == nullptr || fetch_statement_ != nullptr) return false;
  fetch_deadline_.expired = false;
  fetch_deadline_.end = std::chrono::steady_clock::now() + std::chrono::microseconds(fetch_time_limit_us_);
  connection_->SetProgressHandler(kProgressInstructions, CheckDeadline, &fetch_deadline_);
  fetch_statement_ = new sql::Statement(connection_->GetCachedStatement(
      sql::StatementID("DBAccessHelper", kSelectStatementNumber), kSelectSql));
  return true;
}

bool DBAccessHelper::FetchNext(HostStatRecord* record) {
  if (fetch_statement_ == nullptr || !fetch_statement_->Step()) return false;
  // A table altered behind our back: treat it as the end of the rows.
  if (fetch_statement_->ColumnCount() < kColumnCount) return false;
  record->hostname = fetch_statement_->ColumnString(0);
  record->lastaccesstime = fetch_statement_->ColumnInt64(1);
  record->lasthittime = fetch_statement_->ColumnInt64(2);
  record->hit_count = ClampToInt32(fetch_statement_->ColumnInt64(3));
  record->loaded = 1;
  return true;
}

void DBAccessHelper::FetchComplete() {
  if (fetch_statement_ != nullptr) connection_->SetProgressHandler(0, nullptr, nullptr);
  delete fetch_statement_;
  fetch_statement_ = nullptr;
}

bool DBAccessHelper::StoreStart() {
  if (connection_ == nullptr || store_statement_ != nullptr) return false;
  // The drop, the create and every insert belong to one transaction, so a
  // failure at any point (or a lost commit) leaves the previous table.
  if (!connection_->BeginTransaction()) return false;
  if (!DeleteTable() || !InitTable()) {
    connection_->RollbackTransaction();
    return false;
  }
  store_statement_ = new sql::Statement(connection_->GetCachedStatement(
      sql::StatementID("DBAccessHelper", kInsertStatementNumber), kInsertSql));
  if (!store_statement_->is_valid()) {
    delete store_statement_;
    store_statement_ = nullptr;
    connection_->RollbackTransaction();
    return false;
  }
  return true;
}

bool DBAccessHelper::StoreNext(const HostStatRecord& record) {
  if (store_statement_ == nullptr) return false;
  bool ran = store_statement_->BindString(0, record.hostname) &&
             store_statement_->BindInt64(1, record.lastaccesstime) &&
             store_statement_->BindInt64(2, record.lasthittime) &&
             store_statement_->BindInt(3, record.hit_count) && store_statement_->Run();
  // Reset also after a failure: a statement that failed accepts no new
  // bindings until it is reset, and every later row would be lost.
  store_statement_->Reset(true);
  return ran;
}

bool DBAccessHelper::StoreComplete() {
  // Without a store of ours running there is no transaction of ours to end.
  if (store_statement_ == nullptr) return false;
  delete store_statement_;
  store_statement_ = nullptr;
  if (connection_->CommitTransaction()) return true;
  connection_->RollbackTransaction();
  return false;
}
