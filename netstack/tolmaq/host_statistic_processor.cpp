#include "host_statistic_processor.h"

#include <android/log.h>

#include <climits>
#include <cstdint>

#include "android_platform/properties.h"
#include "base/time.h"
#include "db_access_helper.h"
#include "googleurl/gurl.h"

const char HostStatisticProcessor::kLogTag[] = "HostStatisticManager";
const char HostStatisticProcessor::kVersion[] = "5.0.1";

namespace {

// Holds the processor's lock for one scope.
class ScopedLock {
 public:
  explicit ScopedLock(base::internal::LockImpl& lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedLock() { lock_.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  base::internal::LockImpl& lock_;
};

int64_t Now() { return base::Time::Now().ToInternalValue(); }

// A switch property is on unless its value starts with '0'.
bool ReadSwitch(const char* key) {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(key, value, nullptr);
  return value[0] != '0';
}

// A count property: the leading decimal number of its value when that is
// from 1 to INT32_MAX, else `fallback`. Leading blanks and a sign are taken
// as the C library's number reading takes them; text after the digits is
// ignored.
int32_t ReadCount(const char* key, int32_t fallback) {
  char value[PROPERTY_VALUE_MAX] = {};
  property_get(key, value, nullptr);
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return fallback;
  int64_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10 + (*p - '0');
    if (number > INT32_MAX) return fallback;
  }
  if (negative || number <= 0) return fallback;
  return static_cast<int32_t>(number);
}

void LogDebug(const char* text) {
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, HostStatisticProcessor::kLogTag, "%s",
                          text);
}

}  // namespace

HostStatisticProcessor::HostStatisticProcessor() : fetch_time_limit_us_(DBAccessHelper::kDefaultFetchTimeLimit) {
  LoadStateFromProperties();
}

void HostStatisticProcessor::set_fetch_time_limit(int64_t microseconds) {
  ScopedLock hold(lock_);
  fetch_time_limit_us_ = microseconds;
}

HostStatisticProcessor::~HostStatisticProcessor() {
  delete db_helper_;
  db_helper_ = nullptr;
  host_list_.Clear();
}

void HostStatisticProcessor::LoadStateFromProperties() {
  enabled_ = ReadSwitch("net.tolmaq.enable");
  persist_ = ReadSwitch("net.tolmaq.persist");
  max_db_recs_ = ReadCount("net.tolmaq.max_db_recs", kDefaultMaxDbRecs);
  page_hit_timeout_ = ReadCount("net.tolmaq.page_hit_timeout", kDefaultPageHitTimeout);
  __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, kLogTag,
                          "netstack: DNS Host Prioritization is: %s, Version: %s",
                          enabled_ ? "ON" : "OFF", kVersion);
}

std::string HostStatisticProcessor::url2host(const std::string& url) {
  GURL gurl(url);
  const url_parse::Component& host = gurl.parsed_for_possibly_invalid_spec().host;
  const std::string& text = gurl.possibly_invalid_spec();
  if (host.len <= 0 || host.begin < 0 ||
      static_cast<size_t>(host.begin) + static_cast<size_t>(host.len) > text.size()) {
    return std::string();
  }
  return text.substr(static_cast<size_t>(host.begin), static_cast<size_t>(host.len));
}

bool HostStatisticProcessor::OnUrl(const std::string& url) {
  std::string host = url2host(url);
  ScopedLock hold(lock_);
  int64_t now = Now();
  if (host_list_.Size() >= Capacity()) return false;
  HostStatRecord record(host);
  if (host_list_.Get(host, &record)) host_list_.Remove(host);
  record.Hit(now, page_hit_timeout_);
  host_list_.Insert(record);
  return true;
}

int HostStatisticProcessor::OnUpdateMainUrl(const std::string& url) {
  if (!enabled_) return 0;
  OnUrl(url);
  return 1;
}

int HostStatisticProcessor::OnUpdateSubUrl(const std::string& /*main_url*/, const std::string& sub_url) {
  if (!enabled_) return 0;
  OnUrl(sub_url);
  return 1;
}

int HostStatisticProcessor::GetHosts(int count, std::vector<std::string>& hosts) {
  if (!enabled_) return 0;
  ScopedLock hold(lock_);
  hosts.clear();
  host_list_.ResetIteration(Now());
  HostStatRecord record;
  for (int taken = 0; taken < count && host_list_.Next(&record); ++taken) {
    hosts.push_back(record.hostname);
  }
  return 1;
}

void HostStatisticProcessor::ClearStatistics() {
  ScopedLock hold(lock_);
  host_list_.Clear();
}

int HostStatisticProcessor::OnInit(sql::Connection* connection, MessageLoop* message_loop) {
  if (!enabled_) return 0;
  LogDebug("HostStatisticProcessor enabled");
  if (persist_) {
    LogDebug("HostStatisticProcessor connecting DB");
    // The table check and creation run outside the lock; only the swap of
    // the accessor is serialised with the users of the old one.
    DBAccessHelper* fresh = new DBAccessHelper(connection, message_loop);
    DBAccessHelper* old;
    {
      ScopedLock hold(lock_);
      old = db_helper_;
      db_helper_ = fresh;
    }
    delete old;
  }
  return 1;
}

int HostStatisticProcessor::OnFetchDb(sql::Connection* /*connection*/) {
  ScopedLock hold(lock_);
  if (db_helper_ == nullptr) return 0;
  host_list_.Clear();
  // A table that is a view over itself, or one of millions of rows, would
  // keep the fetch (and the lock) for ever: it takes at most a full list of
  // rows and ends at its time limit.
  db_helper_->set_fetch_time_limit(fetch_time_limit_us_);
  db_helper_->FetchStart();
  HostStatRecord record;
  uint64_t rows = 0;
  while (rows < Capacity() && db_helper_->FetchNext(&record)) {
    host_list_.Insert(record);
    ++rows;
  }
  if (rows >= Capacity()) {
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, kLogTag,
                            "HostStatisticProcessor fetch ends at a full list of %llu rows",
                            static_cast<unsigned long long>(rows));
  } else if (db_helper_->FetchInterrupted()) {
    __android_log_buf_print(LOG_ID_SYSTEM, ANDROID_LOG_DEBUG, kLogTag,
                            "HostStatisticProcessor fetch interrupted after %llu rows at its time limit",
                            static_cast<unsigned long long>(rows));
  }
  db_helper_->FetchComplete();
  return 1;
}

int HostStatisticProcessor::OnFlushDb(sql::Connection* /*connection*/) {
  ScopedLock hold(lock_);
  if (db_helper_ == nullptr) return 0;
  if (!db_helper_->StoreStart()) return 0;
  host_list_.ResetIteration(Now());
  HostStatRecord record;
  for (int32_t stored = 0; stored < max_db_recs_ && host_list_.Next(&record); ++stored) {
    // A row that cannot be inserted is left out; the others still go in.
    db_helper_->StoreNext(record);
  }
  bool committed = db_helper_->StoreComplete();
  host_list_.RemoveRestOfList();
  return committed ? 1 : 0;
}

int HostStatisticProcessor::OnClearDb(sql::Connection* /*connection*/) {
  {
    ScopedLock hold(lock_);
    if (db_helper_ == nullptr) return 0;
    db_helper_->DeleteTable();
    db_helper_->InitTable();
  }
  ClearStatistics();
  return 1;
}

size_t HostStatisticProcessor::HostCount() {
  ScopedLock hold(lock_);
  return host_list_.Size();
}

bool HostStatisticProcessor::GetRecord(const std::string& host, HostStatRecord* record) {
  ScopedLock hold(lock_);
  return host_list_.Get(host, record) != 0;
}
